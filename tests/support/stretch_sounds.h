// Sounds of both formats at sizes around the stretch in which samples are
// handed to a sink, and sounds refused only at their end: for the decoder's
// tests of the stretches and the walk's tests of the files written from them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "support/test_support.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel::testing {

inline constexpr std::uint32_t wv3_block_bytes = 72;
inline constexpr std::uint32_t wv3_block_samples = 140;

// `blocks` WV3.0 blocks of varied codes, every filter index below 8.
inline bytes wv3_sound(std::uint16_t channels, std::uint32_t blocks) {
    bytes data(std::size_t{blocks} * wv3_block_bytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(x >> 16);
        if (i % wv3_block_bytes < 2) {
            data[i] &= 0x7F;
        }
    }
    return testkit::wv3_entry(channels, static_cast<std::uint16_t>(2 * channels), 22050, data);
}

// A WV5A sound of exactly `samples` samples: 256-sample literal runs between
// long repeats, so that runs straddle every stretch's end.
inline bytes wv5a_sound(std::uint16_t channels, std::uint32_t samples) {
    bytes stream;
    std::int32_t runs = 0;
    for (std::uint32_t left = samples, i = 0; left > 0; ++i, ++runs) {
        if (i % 2 == 0 && left >= 256) {
            stream.push_back(1);
            for (int j = 0; j < 256; ++j) {
                stream.push_back(static_cast<std::uint8_t>(i * 31 + j * 7));
            }
            left -= 256;
        } else {
            const std::uint32_t n = std::min<std::uint32_t>(left, 1000 + i * 7919 % 60000);
            stream.push_back(3);
            stream.push_back(static_cast<std::uint8_t>(n));
            stream.push_back(static_cast<std::uint8_t>(n >> 8));
            stream.push_back(static_cast<std::uint8_t>(i * 13 + 100));
            left -= n;
        }
    }
    return testkit::wv5a_entry(channels, 44100, samples / channels, runs, stream);
}

struct stretch_case {
    std::string what;
    bytes entry;
};

// Samples per stretch, and WV3.0 blocks per stretch: whole blocks only.
inline constexpr std::uint32_t stretch_samples = pcm_stretch_bytes / 2;
inline constexpr std::uint32_t stretch_blocks = stretch_samples / wv3_block_samples;

inline std::vector<stretch_case> stretch_cases() {
    std::vector<stretch_case> cases;
    for (const std::uint32_t blocks :
         {1u, stretch_blocks - 1, stretch_blocks, stretch_blocks + 1, 2 * stretch_blocks + 3}) {
        for (const std::uint16_t channels : {1, 2}) {
            cases.push_back(
                {"WV3.0 " + std::to_string(channels) + " ch, " + std::to_string(blocks) + " blocks",
                 wv3_sound(channels, blocks)});
        }
    }
    for (const std::uint32_t samples : {2u, stretch_samples - 2, stretch_samples,
                                        stretch_samples + 2, 3 * stretch_samples + 300}) {
        for (const std::uint16_t channels : {1, 2}) {
            cases.push_back({"WV5A " + std::to_string(channels) + " ch, " +
                                 std::to_string(samples) + " samples",
                             wv5a_sound(channels, samples)});
        }
    }
    return cases;
}

// Sounds refused only at their end, once most samples went to the sink.
inline std::vector<stretch_case> late_refusals() {
    bytes trailing_byte = wv5a_sound(2, 3 * stretch_samples);
    trailing_byte.push_back(0);
    bytes one_run_too_many = wv5a_sound(1, 3 * stretch_samples);
    // One run more in code_count (the u32 at byte 14): it is due where the stream ends.
    std::uint8_t* const code_count = one_run_too_many.data() + 14;
    write_u32le(code_count, read_u32le(code_count) + 1);
    return {{"a byte after the last run", trailing_byte},
            {"the stream ends before the last run", one_run_too_many}};
}

}  // namespace tavrel::testing
