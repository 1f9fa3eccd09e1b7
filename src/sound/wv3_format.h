// The WV3.0 layout, for its decoder, its encoder and whoever reads a WV3.0
// entry's header. Little-endian and packed.
//
// Header, the entry's first 38 bytes:
//    0  6 bytes  magic "WV3.0" and a zero byte
//    6  u32      data_offset  first block, counted from the entry's first byte
//   10  u16      channels     1 (mono) or 2 (stereo)
//   12  u16      block_align  copied into the WAV header, no part in decoding
//   14  u32      sample_rate  copied into the WAV header
//   18  8 bytes  not read
//   26  u32      block_count  number of 72-byte blocks
//   30  8 bytes  not read
// The blocks lie back to back from data_offset to the entry's end; data_offset
// may point into the header, even to byte 0.
//
// Block, 72 bytes, 140 samples:
//    0  control byte of half 0: shift in bits 0-3, filter index in bits 4-7
//    1  control byte of half 1
//    2  35 code bytes of half 0, two codes each, low nibble first
//   37  35 code bytes of half 1
// Mono: half 0 holds the block's samples 0-69, half 1 samples 70-139, and one
// history runs through both and on into the next block. Stereo: half 0 is the
// left channel and half 1 the right for the same 70 frames, each channel with
// a history of its own; the output interleaves them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavrel {

inline constexpr std::size_t wv3_header_size = 38;
inline constexpr std::uint8_t wv3_magic[6] = {'W', 'V', '3', '.', '0', 0};
inline constexpr std::size_t wv3_offset_of_data_offset = 6;
inline constexpr std::size_t wv3_offset_of_channels = 10;
inline constexpr std::size_t wv3_offset_of_block_align = 12;
inline constexpr std::size_t wv3_offset_of_sample_rate = 14;
inline constexpr std::size_t wv3_offset_of_block_count = 26;

inline constexpr std::size_t wv3_block_size = 72;
inline constexpr std::size_t wv3_codes_per_half = 35;
inline constexpr std::size_t wv3_samples_per_half = 2 * wv3_codes_per_half;
inline constexpr std::size_t wv3_samples_per_block = 2 * wv3_samples_per_half;
static_assert(wv3_block_size == 2 + 2 * wv3_codes_per_half);

// The WAV header holds pcm_size (280 bytes a block) + 36 in 32 bits; this is
// the most blocks whose samples it can describe.
inline constexpr std::uint32_t wv3_max_block_count =
    (0xFFFF'FFFFu - 36u) / (2 * wv3_samples_per_block);
static_assert(wv3_max_block_count == 15'339'168);

}  // namespace tavrel
