// The resampler's dot products, for the tests that hold its builds side by
// side. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fit/fit.h"

namespace tavrel::fit {

// Output frames summed at once over one row of taps, each over its own
// stretch of input, both `width` floats (a multiple of 8): narrow_group of
// them in 128-bit vectors, wide_group in 256-bit ones.
inline constexpr std::size_t narrow_group = 4;
inline constexpr std::size_t wide_group = 8;
struct sum_rows {
    const float* taps = nullptr;
    const float* x[wide_group] = {};
    std::size_t width = 0;
};

// sums[g][l] = the sum over k = 0, 8, 16 ... of taps[k + l] * x[g][k + l],
// each product rounded to float and added in that order, for the first
// narrow_group (sums_narrow: 128-bit vectors, every build) or wide_group
// (sums_wide: AVX where the processor has it) frames. Both give the same bits.
void sums_narrow(const sum_rows& rows, float (*sums)[8]);
void sums_wide(const sum_rows& rows, float (*sums)[8]);
// True when sums_wide runs in 256-bit vectors; render() then takes it.
bool wide_sums_available();

struct resample_paths {
    // resampler::render in 128-bit vectors, whatever the processor has.
    static void render_narrow(const resampler& r, const float* window, std::int64_t window_first,
                              std::uint64_t out_first, std::size_t count, float* out) {
        r.render_in(false, window, window_first, out_first, count, out);
    }
};

}  // namespace tavrel::fit
