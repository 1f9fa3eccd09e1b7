// WV5A encoding: 16-bit PCM into delta indices grouped in runs, closed loop
// against the decoder's accumulators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sound/sound_entry.h"
#include "sound/wv5a_format.h"

namespace tavrel {

// The 18-byte header.
std::array<std::uint8_t, wv5a_header_size> wv5a_header(std::uint16_t channels,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t frame_count,
                                                       std::int32_t code_count);

// The delta index of every sample: the one whose sum with its channel's
// accumulator, wrapped to 16 bits as the decoder wraps it, comes nearest the
// sample (so +32,767 to -32,767 is a step of +2); the previous sample's index
// where it is as near. Mono uses one accumulator; any other channel count
// two, alternating.
std::vector<std::uint8_t> wv5a_indices(const std::int16_t* pcm, std::size_t samples,
                                       std::uint16_t channels);

// Groups delta indices into the shortest code stream the run codes allow,
// appended to `stream`; returns the number of runs. Streams are cut into
// pieces of wv5a_grouping_span indices that are grouped on their own, which
// bounds the memory the search needs, and lets the pieces be grouped on up to
// `threads` threads at once with the same result. Each piece grouped at once
// takes a work buffer from `buffers` (the heap when null); nothing, with
// `stream` unchanged, when one is refused. `stream` grows once, to the
// longest the stream can be, and is then cut to its length.
inline constexpr std::size_t wv5a_grouping_span = std::size_t{1} << 20;
std::optional<std::uint32_t> wv5a_group_runs(const std::uint8_t* indices, std::size_t count,
                                             std::vector<std::uint8_t>& stream,
                                             unsigned threads = 1,
                                             const buffer_source* buffers = nullptr);

// True when `samples` interleaved samples of `channels` channels fit one
// entry: at most wv5a_max_frame_count frames.
constexpr bool wv5a_fits(std::size_t samples, std::uint16_t channels) {
    return samples / (channels == 1 ? 1 : 2) <= wv5a_max_frame_count(channels);
}

// The most bytes encode_wv5a takes at once for `samples` samples on
// `threads` threads: its buffers and the growth of an empty `out`.
std::uint64_t wv5a_encoding_bytes(std::size_t samples, unsigned threads);

// Encodes `samples` interleaved samples of 1 or 2 channels into a complete
// entry appended to `out`. False, with `out` unchanged, when the sound does
// not fit (wv5a_fits) or a buffer from `buffers` (the heap when null: the
// indices, the grouping's work) is refused. The grouping may take up to
// `threads` threads; the choice of indices is one chain (each index is the
// nearest to its sample from where the one before left the accumulator, and
// the one before breaks ties) and takes one.
bool encode_wv5a(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                 std::uint32_t sample_rate, std::vector<std::uint8_t>& out, unsigned threads = 1,
                 const buffer_source* buffers = nullptr);

}  // namespace tavrel
