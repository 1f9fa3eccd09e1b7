// WV3.0 encoding: 16-bit PCM into the format's 72-byte blocks, closed loop,
// running the decoder's own step (sound/wv3_predictor.h) while it chooses the codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/wv3_format.h"

namespace tavrel {

// The 38-byte header; the bytes the decoder never reads are zero.
std::array<std::uint8_t, wv3_header_size> wv3_header(std::uint16_t channels,
                                                     std::uint16_t block_align,
                                                     std::uint32_t sample_rate,
                                                     std::uint32_t data_offset,
                                                     std::uint32_t block_count);

enum class wv3_search {
    per_half,    // each half: the filter and shift of least squared error
    look_ahead,  // as above, then a beam over the codes of the few best ones
};

// The blocks of `samples` interleaved samples, the last padded with silence.
constexpr std::uint64_t wv3_blocks_of(std::size_t samples) {
    return samples / wv3_samples_per_block + (samples % wv3_samples_per_block != 0 ? 1 : 0);
}
// True when they fit one entry (at most wv3_max_block_count blocks).
constexpr bool wv3_fits(std::size_t samples) {
    return wv3_blocks_of(samples) <= wv3_max_block_count;
}
// The bytes of the entry encode_wv3 makes of them: all it takes from the heap.
constexpr std::uint64_t wv3_entry_size(std::size_t samples) {
    return wv3_header_size + wv3_block_size * wv3_blocks_of(samples);
}

// Encodes `samples` interleaved samples of 1 or 2 channels into a complete
// entry (header, then blocks from byte 38) appended to `out`; the last block is
// padded with silence. Each code is judged by the sample the decoder stores,
// the low 16 bits of its value, so a value may leave the 16-bit range where
// its wrapped sample is the nearer; the history then carries the full 32-bit
// value, as the decoder's does. False, with `out` unchanged, when the sound
// does not fit (wv3_fits). A stereo sound's two channels
// are coded on two threads when `threads` allows (the bytes are the same as
// on one); a mono sound is one chain from its first half to its last and
// always takes one. Without threads (the page's build) `threads` is ignored.
bool encode_wv3(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                std::uint32_t sample_rate, std::uint16_t block_align, wv3_search search,
                std::vector<std::uint8_t>& out, unsigned threads = 1);

}  // namespace tavrel
