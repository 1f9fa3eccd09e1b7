// RIFF/WAVE files in every form tavrel-pack reads, and some it refuses, for
// tests, the sample and the comparison with other coders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fl4_writer.h"

namespace tavrel::testkit {

struct wav_layout {
    std::uint16_t format_tag = 1;  // 1 PCM, 3 float
    std::uint16_t channels = 1;
    std::uint32_t sample_rate = 44100;
    std::uint16_t bits = 16;
    bool extensible = false;  // tag 0xFFFE with format_tag as its sub-format
};

struct riff_chunk {
    std::string id;  // four bytes
    bytes data;      // padded to an even size when written
};

// "RIFF" size "WAVE", then the chunks as given.
bytes riff_wave(const std::vector<riff_chunk>& chunks);

// The "fmt " chunk for a layout, block_align and bytes per second worked out.
riff_chunk fmt_chunk(const wav_layout& layout);

// `v`'s low `width` bytes, least significant first: a raw sample of any width.
void put_le(bytes& b, std::uint64_t v, unsigned width);

// A complete file of 16-bit samples: fmt and data chunks only.
bytes wav_file(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
               std::uint32_t sample_rate);

}  // namespace tavrel::testkit
