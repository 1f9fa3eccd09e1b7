// The words of every message putback gives, and of the verdicts of the
// modules below it (fl4's, the WAV reader's), which have none of their own.
#include "putback/words.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "putback/putback.h"

namespace tavrel::putback {

namespace {

// Only 1 takes the singular; 0 gives "0 bytes".
std::string bytes_text(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A chunk's id as text: bytes that are no printable ASCII as '?'.
std::string chunk_name(const std::array<std::uint8_t, 4>& id) {
    std::string name;
    for (const std::uint8_t c : id) {
        // The bytes are unsigned, so those from 0x80 up fail the upper test and become '?' too. An
        // id of "fmt" and a zero byte shows as "fmt?".
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return name;
}

std::string quoted_chunk(const std::array<std::uint8_t, 4>& id, std::uint64_t size) {
    return "chunk \"" + chunk_name(id) + "\" of " + bytes_text(size);
}

// A data chunk's size as the streaming writer left it: 0, or 0xFFFFFFFF.
std::string hex_or_zero(std::uint64_t v) {
    // The longest text, "0xFFFFFFFF", takes ten characters and the terminator. The cast makes the
    // argument the unsigned int both formats expect, so only the low 32 bits of a size are shown.
    char text[20];
    std::snprintf(text, sizeof text, v == 0 ? "%u" : "0x%08X", static_cast<unsigned>(v));
    return text;
}

// The notes that already say how much of the data chunk was read. warning() uses this to let a
// partial-frame note follow one of them without naming the chunk again.
bool is_data_extent(wav_note_kind k) {
    return k == wav_note_kind::streamed_to_riff_end || k == wav_note_kind::streamed_to_file_end ||
           k == wav_note_kind::cut_short || k == wav_note_kind::past_riff_end;
}

// after_data_extent matters to the partial-frame note alone; the other kinds read the same
// wherever they stand.
std::string note_text(const wav_note& n, bool after_data_extent) {
    switch (n.kind) {
        case wav_note_kind::streamed_to_riff_end:
        case wav_note_kind::streamed_to_file_end:
            return "data chunk size " + hex_or_zero(n.size) +
                   ", a streaming writer's: read to the end of the " +
                   (n.kind == wav_note_kind::streamed_to_riff_end ? "RIFF chunk" : "file");
        case wav_note_kind::cut_short:
            return "data chunk of " + bytes_text(n.size) +
                   " cut short by the end of the file: " + bytes_text(n.bytes) + " read";
        case wav_note_kind::past_riff_end:
            return "data chunk of " + bytes_text(n.size) + " runs past the RIFF end: read whole";
        // With n.size 10 and n.bytes 2, standing alone, this gives "data chunk of 10 bytes ends
        // inside a sample frame: the last 2 bytes of a partial sample frame dropped". After an
        // extent note only the part from "the last" on is given.
        case wav_note_kind::partial_frame: {
            const std::string dropped =
                "the last " + bytes_text(n.bytes) + " of a partial sample frame dropped";
            return after_data_extent ? dropped
                                     : "data chunk of " + bytes_text(n.size) +
                                           " ends inside a sample frame: " + dropped;
        }
        case wav_note_kind::no_pad_byte:
            return quoted_chunk(n.chunk_id, n.size) + " has no pad byte";
        case wav_note_kind::stale_riff_size:
            return "RIFF size " + std::to_string(n.size) +
                   " ends before the fmt and data chunks: read on to the end of the file";
        case wav_note_kind::bytes_after_chunks:
            return bytes_text(n.bytes) + " after the last chunk ignored";
        case wav_note_kind::chunk_ignored:
            return quoted_chunk(n.chunk_id, n.size) + " runs past the end of the file: ignored";
    }
    return "";
}

}  // namespace

// The layout is read only for a bad footer or a truncated directory, and bad_record only for the
// latter. An accepted layout gives an empty text.
std::string reason(fl4::layout_verdict v, const fl4::archive_layout& layout,
                   std::uint32_t bad_record) {
    switch (v) {
        case fl4::layout_verdict::accepted:
            return "";
        case fl4::layout_verdict::not_fl4:
            return "not an FL4.0 archive";
        case fl4::layout_verdict::no_files:
            return "the archive lists no files";
        case fl4::layout_verdict::bad_footer:
            return "footer size " + std::to_string(layout.header.footer_size) + " is below 3072";
        case fl4::layout_verdict::footer_outside:
            return "the footer lies past the end of the file";
        case fl4::layout_verdict::directory_truncated:
            // Records count from 0 and the message from 1. The sum is made in 64 bits, so even the
            // largest 32-bit number does not wrap round to 0.
            return "directory record " + std::to_string(bad_record + std::uint64_t{1}) + " of " +
                   std::to_string(layout.header.file_count) + " lies past the end of the file";
        case fl4::layout_verdict::out_of_memory:
            return words::no_memory();
    }
    return "cannot read the archive";
}

// For a failure to write, this gives only the general words, and none and stopped share them: a
// caller that needs to tell these apart has to look at the value itself.
std::string reason(fl4::write_failure f) {
    switch (f) {
        case fl4::write_failure::none:
        case fl4::write_failure::stopped:  // the supplier said why
        case fl4::write_failure::cannot_write:
            break;
        case fl4::write_failure::too_large:
            return "the archive would be larger than 2 GiB";
        case fl4::write_failure::cannot_read:
            return words::cannot_read_kept("");
        case fl4::write_failure::out_of_memory:
            return words::no_memory();
    }
    return "cannot write";
}

// Which fields of the contents are read depends on the refusal: the chunk's id and size for a
// chunk past the end, the byte position for a chunk header, the format's numbers for a format not
// read. No refusal gives an empty text.
std::string reason(const wav_contents& c) {
    const std::string channels = std::to_string(c.channels);
    const std::string bits = std::to_string(c.bits);
    switch (c.refusal) {
        case wav_refusal::none:
            return "";
        case wav_refusal::not_riff_wave:
            return "not a RIFF/WAVE file";
        case wav_refusal::chunk_header_past_end:
            return "chunk header at byte " + std::to_string(c.at) +
                   " runs past the end of the file";
        case wav_refusal::chunk_past_end:
            return quoted_chunk(c.chunk_id, c.chunk_size) + " runs past the end of the file";
        case wav_refusal::fmt_too_short:
            return "fmt chunk of " + std::to_string(c.chunk_size) + " bytes is too short";
        case wav_refusal::extensible_too_short:
            return "extensible fmt chunk of " + std::to_string(c.chunk_size) +
                   " bytes is too short";
        case wav_refusal::extensible_not_pcm:
            return "extensible sub-format is not PCM or float";
        case wav_refusal::format_tag: {
            char tag[8];
            // Four hex digits make six characters and the terminator, which fits the eight;
            // snprintf would cut anything longer.
            std::snprintf(tag, sizeof tag, "0x%04X", static_cast<unsigned>(c.format_tag));
            return std::string("format tag ") + tag +
                   " is not PCM or float (compressed formats are not read)";
        }
        case wav_refusal::channels:
            return channels + " channels: only mono and stereo are read";
        case wav_refusal::bits:
            return bits + "-bit " + (c.float_samples ? "float" : "PCM") + " samples are not read";
        case wav_refusal::block_align:
            return "block align " + std::to_string(c.block_align) + " does not match " + channels +
                   " channels of " + bits + " bits";
        case wav_refusal::sample_rate_zero:
            return "sample rate 0";
        case wav_refusal::no_fmt_chunk:
            return "no fmt chunk";
        case wav_refusal::no_data_chunk:
            return "no data chunk";
        case wav_refusal::no_sample_frames:
            return "holds no sample frames";
    }
    return "not read";
}

// Joins the notes in the order they were gathered, and gives an empty text when there are none. An
// extent, a partial frame and a missing pad byte come out as "extent, partial frame; pad byte".
// The comma depends on the partial frame coming directly after the extent.
std::string warning(const wav_contents& c) {
    // The data chunk's extent, a partial frame (joined to it by a comma),
    // then the rest, each after "; ".
    std::string line;
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        // The test of i comes first because the first note has none before it to look at.
        const bool after_extent = i > 0 && c.notes[i].kind == wav_note_kind::partial_frame &&
                                  is_data_extent(c.notes[i - 1].kind);
        line += (i == 0 ? "" : after_extent ? ", " : "; ") + note_text(c.notes[i], after_extent);
    }
    return line;
}

namespace words {

// Channel counts other than 1 and 2 are given as a number, so 6 at 48000 Hz reads "48000 Hz 6
// channels".
std::string sound(std::uint32_t sample_rate, std::uint16_t channels) {
    return std::to_string(sample_rate) + " Hz " +
           (channels == 1   ? std::string("mono")
            : channels == 2 ? std::string("stereo")
                            : std::to_string(channels) + " channels");
}

// The input's sound comes first and the entry's second; swapping the pairs would still compile but
// turn the message round. It reads like "warning: 44100 Hz stereo, the entry it replaces had 22050
// Hz mono".
std::string other_sound(std::uint32_t rate, std::uint16_t channels, std::uint32_t entry_rate,
                        std::uint16_t entry_channels) {
    return warning(sound(rate, channels) + ", the entry it replaces had " +
                   sound(entry_rate, entry_channels));
}

std::string too_long(sound_format format, std::uint64_t most) {
    return std::string("too long for a ") + (format == sound_format::wv3 ? "WV3.0" : "WV5A") +
           " sound (at most " + std::to_string(most) + " sample frames)";
}

std::string warning(std::string_view what) {
    return "warning: " + std::string(what);
}

std::string no_memory() {
    return "not enough memory";
}

std::string entry_outside(std::string_view shown_entry) {
    return warning("entry " + std::string(shown_entry) +
                   " lies outside the file; kept as it is, not decodable");
}

std::string no_entry(std::string_view game) {
    return "matches no sound entry of " + std::string(game);
}

// Names at most `listed` of the candidates and counts the rest. Five candidates with a limit of 3
// give "a, b, c and 2 more"; with no more candidates than the limit the count is left out.
std::string several_entries(std::string_view game, const std::vector<std::string_view>& candidates,
                            std::size_t listed) {
    std::string list;
    const std::size_t named = std::min(candidates.size(), listed);
    for (std::size_t i = 0; i < named; ++i) {
        list += (i == 0 ? "" : ", ") + std::string(candidates[i]);
    }
    if (candidates.size() > named) {
        list += " and " + std::to_string(candidates.size() - named) + " more";
    }
    return "its name fits several files of sound entries of " + std::string(game) + " (" + list +
           "): give the one of them meant";
}

std::string entry_taken(std::string_view earlier_input) {
    return "replaces the same entry as " + std::string(earlier_input);
}

std::string not_replaceable(std::string_view shown_entry) {
    return "entry " + std::string(shown_entry) + " is no sound that tavrel-pack replaces";
}

std::string no_spelling(std::string_view shown_entry) {
    return "the entry name " + std::string(shown_entry) + " has no code page 932 spelling";
}

// The 255 is written out here, while session::take() tests against fl4::max_name_length; a change
// to that limit has to be made in this text as well.
std::string name_too_long(std::string_view shown_entry) {
    return "the entry name " + std::string(shown_entry) + " is longer than 255 bytes";
}

std::string name_twice(std::string_view shown_entry, std::string_view shown_other_input) {
    return "gives the entry name " + std::string(shown_entry) + ", as " +
           std::string(shown_other_input) + " does";
}

std::string no_game() {
    return "no game archive is open";
}

namespace {

// A level to a tenth, as every platform prints it (no locale, no printf's
// own rounding): "-18.3", "0.0"; with `sign`, "+2.3" above zero.
std::string tenths(double v, bool sign = false) {
    // llround takes halves away from zero: -18.25 becomes -183 tenths and prints as "-18.3". The
    // sign is taken from the rounded number, so -0.04 prints as "0.0" and not "-0.0". The value
    // must be finite, as llround has no defined result for an infinity.
    const long long t = std::llround(v * 10);
    // The negation is done on the unsigned value, where it is defined even for the lowest long
    // long, which has no positive counterpart.
    const unsigned long long a =
        t < 0 ? 0ULL - static_cast<unsigned long long>(t) : static_cast<unsigned long long>(t);
    return (t < 0           ? "-"
            : sign && t > 0 ? "+"
                            : "") +
           std::to_string(a / 10) + "." + std::to_string(a % 10);
}

// The linear peak is tested first, because a peak of zero has no finite level in decibels for
// tenths() to print.
std::string peak_text(const fit::measurement& m) {
    return m.true_peak == 0 ? "no true peak (digital silence)"
                            : "true peak " + tenths(m.true_peak_dbtp) + " dBTP";
}

std::string level_text(const fit::plan& p) {
    const std::string measured = tenths(p.converted.integrated_lufs) + " LUFS";
    const std::string target = tenths(p.target_lufs) + " LUFS";
    const std::string gain = "gain " + tenths(p.gain_db, true) + " dB";
    switch (p.level) {
        case fit::level_outcome::kept:
            return "";
        case fit::level_outcome::reached:
            return measured + " brought to " + target + ": " + gain + ", true peak " +
                   tenths(p.true_peak_after_dbtp) + " dBTP";
        case fit::level_outcome::held_by_ceiling:
            return measured + ", target " + target + ": " + gain +
                   ", held back by the true-peak ceiling (true peak " +
                   tenths(p.true_peak_after_dbtp) + " dBTP): " + tenths(p.missed_by_db) +
                   " dB short of the target";
        case fit::level_outcome::input_silent:
            return "silent (no 400 ms block above -70 LUFS): no gain";
        case fit::level_outcome::input_too_short:
            return "shorter than one 400 ms block, so its loudness is not measured: no gain";
        case fit::level_outcome::original_silent:
            return "the entry it replaces is silent: no loudness to match, no gain";
        case fit::level_outcome::original_too_short:
            return "the entry it replaces is shorter than 400 ms: no loudness to match, no gain";
    }
    return "";
}

}  // namespace

std::string bad_loudness(std::string_view value) {
    return "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
           "not " +
           std::string(value);
}

std::string bad_true_peak(std::string_view value) {
    return "--true-peak takes a ceiling in dBTP above -70 and at most 0 (such as -1), not " +
           std::string(value);
}

// The bounds come from fit's own constants, so the message follows them if they change.
std::string bad_rate(std::string_view value) {
    return "--rate takes match or a rate from " + std::to_string(fit::lowest_rate) + " to " +
           std::to_string(fit::highest_rate) + " Hz, not " + std::string(value);
}

std::string bad_channels(std::string_view value) {
    return "--channels takes match, 1 or 2, not " + std::string(value);
}

std::string match_needs_game(std::string_view option) {
    return std::string(option) +
           " match takes the value of the entry each input replaces: it needs --from";
}

std::string ceiling_without_loudness() {
    return "--true-peak is the ceiling of the gain --loudness gives: it needs --loudness";
}

std::string cannot_fit(std::uint32_t rate) {
    return "its rate of " + std::to_string(rate) + " Hz is outside the " +
           std::to_string(fit::lowest_rate) + " to " + std::to_string(fit::highest_rate) +
           " Hz that are converted and measured";
}

// Builds one line from up to three parts: the conversion of rate or channels, the level, and the
// samples clipped. With no conversion, a kept level and no clipping the line is empty, which means
// there is nothing to tell.
std::string fitted(const fit::plan& p, std::uint64_t clipped) {
    std::string line;
    // Either a change of channels or one of rate is enough, and the text then gives both values on
    // both sides: "48000 Hz mono converted to 44100 Hz mono" when only the rate changes.
    if (p.mixes_to_mono() || p.copies_to_stereo() || p.resamples()) {
        line =
            sound(p.in_rate, p.in_channels) + " converted to " + sound(p.out_rate, p.out_channels);
    }
    const std::string level = level_text(p);
    if (!level.empty()) {
        line += (line.empty() ? "" : "; ") + level;
    }
    if (clipped > 0) {
        line += "; " + std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") +
                " clipped at full scale";
    }
    // A level that was kept or reached is plain news; each other outcome means the wanted level
    // was not met and makes the whole line a warning, as does a single clipped sample. A
    // conversion alone does not.
    const bool warns = clipped > 0 || (p.level != fit::level_outcome::kept &&
                                       p.level != fit::level_outcome::reached);
    return warns ? warning(line) : line;
}

// The peak is given in all three states, since it can be told even where the loudness can't. The
// too-short case leaves the switch for the last return.
std::string loudness(const fit::measurement& m) {
    switch (m.state) {
        case fit::loudness_state::measured:
            return tenths(m.integrated_lufs) + " LUFS, " + peak_text(m);
        case fit::loudness_state::silent:
            return "silent (no 400 ms block above -70 LUFS), " + peak_text(m);
        case fit::loudness_state::too_short:
            break;
    }
    return "too short to measure (under 400 ms), " + peak_text(m);
}

// Gives other modules the rounding of tenths(), which is local to this file; no plus sign is set
// before positive values.
std::string level(double v) {
    return tenths(v);
}

// Works out the cause from the rate alone: when the rate is one the meter takes, the channel count
// is named as the reason. It is therefore meant for a sound already known not to be measured.
std::string not_measured(std::uint32_t rate) {
    return fit::valid_rate(rate) ? "not measured: the meter takes 1 to " +
                                       std::to_string(fit::max_meter_channels) + " channels"
                                 : "not measured: " + std::to_string(rate) + " Hz is outside the " +
                                       std::to_string(fit::lowest_rate) + " to " +
                                       std::to_string(fit::highest_rate) + " Hz measured";
}

std::string length(std::uint64_t frames, std::uint32_t rate) {
    // Adding half the rate rounds to the nearest millisecond: 1000 frames at 44100 Hz give 1022050
    // / 44100, which is 23 ms. A rate of 0 gives 0 ms rather than a division by zero.
    const std::uint64_t ms = rate == 0 ? 0 : (frames * 1000 + rate / 2) / rate;
    const std::string fraction = std::to_string(ms % 1000);
    // The remainder has one to three digits, so the padding runs from two zeros to none: 23 ms
    // becomes "0.023 s". Without it the same length would read "0.23 s".
    return std::to_string(ms / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction +
           " s";
}

std::string cannot_write(std::string_view system_reason) {
    return "cannot write: " + std::string(system_reason);
}

// With no reason given, the colon goes too. reason() for a write failure calls it that way, having
// no system reason at hand.
std::string cannot_read_kept(std::string_view why) {
    return "cannot read the entries it keeps" +
           (why.empty() ? std::string() : ": " + std::string(why));
}

}  // namespace words

}  // namespace tavrel::putback
