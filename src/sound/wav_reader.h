// Reading the RIFF/WAVE files that tavrel-pack encodes: integer PCM of 8, 16,
// 24 or 32 bits or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE, mono or
// stereo, converted to 16-bit samples. What it finds is enums and numbers;
// putback has the words for them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrel {

// Why a file is refused: the first check that failed. The numbers it names
// are in wav_contents (channels, bits, a chunk's id, size or position).
enum class wav_refusal {
    none,
    not_riff_wave,          // no "RIFF" ... "WAVE" at its start
    chunk_header_past_end,  // the chunk header at byte `at` runs past the end of the file
    chunk_past_end,         // chunk `chunk_id` of `chunk_size` bytes runs past the end
    fmt_too_short,          // a fmt chunk of `chunk_size` bytes
    extensible_too_short,   // an extensible fmt chunk of `chunk_size` bytes
    extensible_not_pcm,     // the extensible sub-format is neither PCM nor float
    format_tag,             // `format_tag` is neither PCM nor float
    channels,               // `channels` is neither 1 nor 2
    bits,                   // `bits` a sample (`float_samples`) are not read
    block_align,            // `block_align` does not match `channels` and `bits`
    sample_rate_zero,
    no_fmt_chunk,
    no_data_chunk,
    no_sample_frames,
};

// Something read otherwise than the file states it.
enum class wav_note_kind {
    // How the data chunk's extent was found when not by its size (`size`):
    streamed_to_riff_end,  // a streaming writer's size (0 or 0xFFFFFFFF): read to the RIFF end
    streamed_to_file_end,  // the same, read to the end of the file
    cut_short,             // cut short by the end of the file: `bytes` read
    past_riff_end,         // runs past the RIFF end: read whole
    // The last `bytes` of the data's `size` are a partial sample frame, dropped.
    partial_frame,
    no_pad_byte,         // chunk `chunk_id` of `size` bytes (odd) has no pad byte
    stale_riff_size,     // the RIFF size `size` ends before the fmt and data chunks
    bytes_after_chunks,  // `bytes` after the last chunk, too few for a chunk, ignored
    chunk_ignored,       // chunk `chunk_id` of `size` bytes runs past the end: ignored
};

struct wav_note {
    wav_note_kind kind;
    std::array<std::uint8_t, 4> chunk_id;
    std::uint64_t size;
    std::uint64_t bytes;
};

// What a file holds, found without converting a sample: its format, and
// where its whole sample frames lie (inside the bytes given to inspect_wav);
// or why it is refused, with the values that check found.
struct wav_contents {
    wav_refusal refusal = wav_refusal::none;
    // When read: the data chunk's extent first (when not by its size), then a
    // partial frame dropped, then the rest in the order found.
    std::vector<wav_note> notes;
    std::uint16_t format_tag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t block_align = 0;
    std::uint16_t bits = 0;
    bool float_samples = false;
    // The chunk a refusal names.
    std::array<std::uint8_t, 4> chunk_id{};
    std::uint64_t chunk_size = 0;
    std::uint64_t at = 0;
    std::size_t sample_count = 0;  // interleaved, whole frames, at least one
    const std::uint8_t* samples = nullptr;

    bool ok() const { return refusal == wav_refusal::none; }
};

struct wav_sound {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;  // interleaved, whole frames
};

// What read_wav found, and the samples when it read them.
struct wav_result {
    wav_contents found;
    wav_sound sound;
    bool ok() const { return found.ok(); }
};

// Parses the file's bytes. Chunks other than "fmt " and "data" are skipped,
// odd sizes padded; samples wider than 16 bits are rounded to 16 with
// clipping, 8-bit ones (unsigned) widened. Reads nothing outside `data`.
// Files as they are found are read, with a note, rather than refused: a data
// chunk cut short by the end of the file, one whose size a streaming writer
// left as 0xFFFFFFFF, or as 0 with bytes after it that the RIFF size leaves
// out or that are no chunk, or one ending inside a sample frame gives its
// whole frames; a stale RIFF size, an odd-sized chunk written without its pad
// byte, or a damaged chunk after the fmt and data chunks, is read past. Bytes after the RIFF end
// are ignored. A file that gives no whole sample frame is refused (no_sample_frames), and so is one
// whose fmt chunk is too short, as soon as it is found.
wav_contents inspect_wav(const std::uint8_t* data, std::size_t size);

// Converts the sample_count samples `c` found into `out`.
void convert_wav_samples(const wav_contents& c, std::int16_t* out);

// Both: the file's samples in a vector of their own.
wav_result read_wav(const std::uint8_t* data, std::size_t size);

}  // namespace tavrel
