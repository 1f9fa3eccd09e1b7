// A sound given back, encoded in the format of the entry it replaces, and
// what its user is told: one place for tavrel-pack and the web page, so that
// both write the same bytes and say the same words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sound/decode.h"
#include "sound/wav_reader.h"
#include "sound/wv3_encoder.h"

namespace tavrel {

// Appends the entry for `s` in `format` to `out`: WV3.0 with `block_align`
// and `search` (WV5A has neither). False, with `out` unchanged, when the
// sound is too long for the format (too_long_reason says why).
bool encode_sound(const wav_sound& s, sound_format format, std::uint16_t block_align,
                  wv3_search search, std::vector<std::uint8_t>& out);

// Why a sound of `channels` channels does not fit `format`: the most sample
// frames an entry of that format holds.
std::string too_long_reason(sound_format format, std::uint16_t channels);

// "44100 Hz stereo": a sound's rate and channels.
std::string describe_sound(std::uint32_t sample_rate, std::uint16_t channels);

// The warning a replacement gets when its rate or channels are not those of
// the entry it replaces; "" when they are.
std::string replacement_warning(const wav_sound& s, const sound_fields& entry);

}  // namespace tavrel
