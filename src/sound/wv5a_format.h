// The WV5A layout, for its decoder, its encoder and whoever reads a WV5A
// entry's header. Little-endian and packed.
//
// Header, the entry's first 18 bytes:
//    0  4 bytes  magic "WV5A"
//    4  u16      channels     1 = mono; every other value, 0 included, is
//                             decoded with two alternating accumulators
//    6  u32      sample_rate
//   10  u32      frame_count  samples per channel
//   14  s32      code_count   runs in the stream; 0 or negative means none
//   18  ...      code stream  exactly code_count runs, ending at the last byte
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrel {

inline constexpr std::size_t wv5a_header_size = 18;
inline constexpr std::uint8_t wv5a_magic[4] = {'W', 'V', '5', 'A'};
inline constexpr std::size_t wv5a_offset_of_channels = 4;
inline constexpr std::size_t wv5a_offset_of_sample_rate = 6;
inline constexpr std::size_t wv5a_offset_of_frame_count = 10;
inline constexpr std::size_t wv5a_offset_of_code_count = 14;

// The most sample frames of an entry: frame_count x channels x 2 + 36 must
// fit the 32-bit riff_size of the WAV header the decoder fills.
constexpr std::uint64_t wv5a_max_frame_count(std::uint16_t channels) {
    return (std::uint64_t{0xFFFF'FFFF} - 36) / (2 * std::uint64_t{channels});
}

}  // namespace tavrel
