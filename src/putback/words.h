// Every English word putback says, in one place: the module's reason table.
// The rules (putback.cpp, session.cpp) find what happened; these turn it into
// the text of a message. Inside the module only; putback.h offers the
// reasons of the lower modules' verdicts (fl4's, the WAV reader's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"
#include "sound/decode.h"

namespace tavrel::putback::words {

// "22050 Hz mono", "44100 Hz stereo", "8000 Hz 3 channels".
std::string sound(std::uint32_t sample_rate, std::uint16_t channels);
// A replacement of another rate or channel count than its entry's.
std::string other_sound(std::uint32_t rate, std::uint16_t channels, std::uint32_t entry_rate,
                        std::uint16_t entry_channels);
// The most sample frames an entry of `format` holds, `most`.
std::string too_long(sound_format format, std::uint64_t most);
std::string warning(std::string_view what);
std::string no_memory();

std::string entry_outside(std::string_view shown_entry);
std::string no_entry(std::string_view game);
// The first `listed` candidates are named, then how many more there are.
std::string several_entries(std::string_view game, const std::vector<std::string_view>& candidates,
                            std::size_t listed);
std::string entry_taken(std::string_view earlier_input);
std::string not_replaceable(std::string_view shown_entry);

std::string no_spelling(std::string_view shown_entry);
std::string name_too_long(std::string_view shown_entry);
std::string name_twice(std::string_view shown_entry, std::string_view shown_other_input);

std::string no_game();

// Fitting a replacement: the usage messages of its options, what was done
// to an input, and the numbers of a measured sound.
std::string bad_loudness(std::string_view value);
std::string bad_true_peak(std::string_view value);
std::string bad_rate(std::string_view value);
std::string bad_channels(std::string_view value);
// `option` ("--rate") given as match without a game's archive.
std::string match_needs_game(std::string_view option);
std::string ceiling_without_loudness();
// The input's rate, which is not converted or measured.
std::string cannot_fit(std::uint32_t rate);
// What the plan did to an input, one line; `clipped` samples clipped.
std::string fitted(const fit::plan& p, std::uint64_t clipped);
// A level to a tenth, "-16.0".
std::string level(double v);
// "-18.3 LUFS, true peak -0.9 dBTP".
std::string loudness(const fit::measurement& m);
// No loudness for a sound of `rate`: the meter takes none at that rate or of
// its channels.
std::string not_measured(std::uint32_t rate);
// "83.456 s".
std::string length(std::uint64_t frames, std::uint32_t rate);

std::string cannot_write(std::string_view system_reason);
// The game's kept entries could not be read again; `why` when the caller knows.
std::string cannot_read_kept(std::string_view why);

}  // namespace tavrel::putback::words
