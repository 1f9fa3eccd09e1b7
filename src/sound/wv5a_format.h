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
//
// Runs, n = max(count, 1), so a run is never empty:
//   run code  operands                      kind     samples  bytes
//   0         count byte, n delta indices   literal  n        2 + n
//   1         256 delta indices             literal  256      257
//   2         one delta index               repeat   2        2
//   3         u16 count, one delta index    repeat   n        4
//   4..255    one delta index               repeat   code     2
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

// The run codes above, and the limits they set.
inline constexpr std::uint8_t wv5a_code_literal = 0;
inline constexpr std::uint8_t wv5a_code_literal_256 = 1;
inline constexpr std::uint8_t wv5a_code_long_repeat = 3;
// The longest literal run, code 1's (code 0 takes up to 255).
inline constexpr std::uint32_t wv5a_max_literal_run = 256;
// The longest repeat whose length is its own code (2, and 4 to 255).
inline constexpr std::uint32_t wv5a_max_short_repeat = 255;
// The longest run of all, a code 3 repeat of 65,535 samples.
inline constexpr std::uint32_t wv5a_max_run_samples = 65535;
// Every run takes at least 2 bytes; code 3 is the densest, up to 65,535
// samples from 4 bytes, under 16,384 samples a byte.
inline constexpr std::uint32_t wv5a_min_run_bytes = 2;
inline constexpr std::uint32_t wv5a_max_samples_per_stream_byte = 16384;
static_assert(wv5a_max_run_samples <= 4 * wv5a_max_samples_per_stream_byte);

// The most sample frames of an entry: frame_count x channels x 2 + 36 must
// fit the 32-bit riff_size of the WAV header the decoder fills.
constexpr std::uint64_t wv5a_max_frame_count(std::uint16_t channels) {
    return (std::uint64_t{0xFFFF'FFFF} - 36) / (2 * std::uint64_t{channels});
}

}  // namespace tavrel
