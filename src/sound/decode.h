// Format dispatch and the two decoders. Each returns true when the entry's
// sound was decoded (pcm, pcm_size and header set) and false otherwise, in
// which case no sample buffer remains allocated.
#pragma once

#include <cstdint>

#include "sound/sound_entry.h"

namespace tavrel {

// Sends an entry that begins with "WV5A" to decode_wv5a and any other entry of
// at least four bytes to decode_wv3. `entry` may be null. With a `sink`, the
// samples are also reported to it as they are decoded (pcm_sink).
bool decode_entry(sound_entry* entry, const pcm_sink* sink = nullptr);

enum class sound_format { wv3, wv5a };

// The header fields of an entry that decode_entry accepted: its format, and
// what a replacement keeps (WV3.0's block_align; 0 for WV5A) or is compared
// with.
struct sound_fields {
    sound_format format;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
};
sound_fields sound_fields_of(const std::uint8_t* input);

// Called by decode_entry only: non-null record and input, input_size >= 4, the
// first four bytes other than "WV5A", pcm null, pcm_size 0; `sink` may be
// null.
bool decode_wv3(sound_entry* entry, const pcm_sink* sink = nullptr);

// Called by decode_entry only: as above, with the first four bytes "WV5A".
bool decode_wv5a(sound_entry* entry, const pcm_sink* sink = nullptr);

}  // namespace tavrel
