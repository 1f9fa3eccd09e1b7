// The WV3.0 encoder with the candidates of its search evaluated `width` at a
// time: wv3_lanes (as encode_wv3 runs it) or 1 (one at a time, the scalar
// build). Both give the same bytes, which the tests hold side by side.
// Internal to the sound module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/wv3_encoder.h"

namespace tavrel {

inline constexpr std::size_t wv3_lanes = 4;

// encode_wv3, any width other than 1 taken as wv3_lanes.
bool encode_wv3_width(std::size_t width, const std::int16_t* pcm, std::size_t samples,
                      std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t block_align,
                      wv3_search search, std::vector<std::uint8_t>& out, unsigned threads = 1);

}  // namespace tavrel
