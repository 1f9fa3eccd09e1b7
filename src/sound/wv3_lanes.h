// The WV3.0 encoder's search, for the tests that hold its builds side by
// side. Internal to the sound module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv3_predictor.h"

namespace tavrel {

// The candidates of the search are evaluated wv3_lanes at a time (as
// encode_wv3 runs it) or, with width 1, one at a time: the scalar build.
// Both give the same bytes.
inline constexpr std::size_t wv3_lanes = 4;

// encode_wv3, any width other than 1 taken as wv3_lanes.
bool encode_wv3_width(std::size_t width, const std::int16_t* pcm, std::size_t samples,
                      std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t block_align,
                      wv3_search search, std::vector<std::uint8_t>& out, unsigned threads = 1);

// The look-ahead beam: the paths it keeps at each sample, and the most tries
// they make (three codes each).
inline constexpr std::size_t wv3_beam_width = 32;
inline constexpr std::size_t wv3_beam_tries = 3 * wv3_beam_width;

// The beam's selection of the paths that go on: x[0, n) are its tries as
// error * 256 + index, compared by the error alone; n is above
// wv3_beam_width and at most wv3_beam_tries. Leaves x exactly as
// std::nth_element(x, x + wv3_beam_width, x + n) of the GNU C++ library
// leaves it with that order, ties and all, whichever library is built with.
void wv3_select_kept(std::uint64_t* x, std::size_t n);

// The trials of a half: every control byte's greedy codes (each the nearest)
// over the 70 samples at[0], at[stride], ... from history h. The look-ahead
// search takes the wv3_candidates best (the per-half search the best), by
// error, equal errors by rank: `chosen` (the previous half's choice) first,
// then the others by value, 0 in chosen's place. The trials run `leads`
// first (the previous half's best), which changes only how soon the others
// give up. keep is 1 to wv3_candidates; the first keep entries are filled.
inline constexpr std::size_t wv3_candidates = 6;
struct wv3_trials {
    std::array<std::uint8_t, wv3_candidates> controls;
    std::array<std::int64_t, wv3_candidates> errors;
};
wv3_trials wv3_best_trials(const std::int16_t* at, std::size_t stride, wv3_history h,
                           std::uint8_t chosen, const std::uint8_t* leads, std::size_t lead_count,
                           std::size_t keep);

}  // namespace tavrel
