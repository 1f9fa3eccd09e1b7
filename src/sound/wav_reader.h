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

// Parses the file's bytes. Chunks other than "fmt " and "data" are skipped,
// odd sizes padded; samples wider than 16 bits are rounded to 16 with
// clipping, 8-bit ones (unsigned) widened. Reads nothing outside `data`.
// Files as they are found are read with a warning rather than refused: a data
// chunk cut short by the end of the file, one whose size a streaming writer
// left as 0 or 0xFFFFFFFF, or one ending inside a sample frame gives its whole
// frames; a stale RIFF size, or a damaged chunk after the fmt and data chunks,
// is read past. Bytes after the RIFF end are ignored.
wav_result read_wav(const std::uint8_t* data, std::size_t size);

}  // namespace tavrel
