// Reading the RIFF/WAVE files that tavrel-pack encodes: integer PCM of 8, 16,
// 24 or 32 bits or 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE, mono or
// stereo, converted to 16-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrel {

struct wav_sound {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::vector<std::int16_t> samples;  // interleaved, whole frames
};

struct wav_result {
    bool ok = false;
    std::string reason;   // why the file was refused, when !ok
    std::string warning;  // one line on what was read otherwise than stated, when ok
    wav_sound sound;
};

// What a file holds, found without converting a sample: its format, and
// where its whole sample frames lie (inside the bytes given to inspect_wav).
struct wav_contents {
    bool ok = false;
    std::string reason;   // why the file was refused, when !ok
    std::string warning;  // as wav_result's
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::size_t sample_count = 0;  // interleaved, whole frames, at least one
    const std::uint8_t* samples = nullptr;
    bool float_samples = false;
    std::uint16_t bits = 0;
};

// Parses the file's bytes. Chunks other than "fmt " and "data" are skipped,
// odd sizes padded; samples wider than 16 bits are rounded to 16 with
// clipping, 8-bit ones (unsigned) widened. Reads nothing outside `data`.
// Files as they are found are read with a warning rather than refused: a data
// chunk cut short by the end of the file, one whose size a streaming writer
// left as 0xFFFFFFFF, or as 0 with bytes after it that the RIFF size leaves
// out or that are no chunk, or one ending inside a sample frame gives its
// whole frames; a stale RIFF size, an odd-sized chunk written without its pad
// byte, or a damaged chunk after the fmt and data chunks, is read past. Bytes
// after the RIFF end are ignored. A file that gives no whole sample frame is
// refused ("holds no sample frames"), and so is one whose fmt chunk is too
// short, as soon as it is found.
wav_contents inspect_wav(const std::uint8_t* data, std::size_t size);

// Converts the sample_count samples `c` found into `out`.
void convert_wav_samples(const wav_contents& c, std::int16_t* out);

// Both: the file's samples in a vector of their own.
wav_result read_wav(const std::uint8_t* data, std::size_t size);

}  // namespace tavrel
