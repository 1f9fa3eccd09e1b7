// The filters the module designs for a rate: K-weighting's two biquads and
// the true-peak interpolator's phases. Internal to the module.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrel::fit {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The high shelf, then the high pass, with the same frequency response at
// every rate (the bilinear transform of one analogue prototype each).
struct k_weighting {
    biquad shelf;
    biquad high_pass;
};
k_weighting k_weighting_at(std::uint32_t rate);

// The true-peak interpolator: a Kaiser-windowed sinc cut off at the input's
// half rate, 24 taps per phase (flat within 0.01 dB to 0.42 of the rate,
// images 59 dB down from 0.58 on). Phase p (1 .. factor-1) gives the point
// p/factor of a sample after sample m from samples m-11 .. m+12; phase 0 is
// the sample itself, which the sample peak counts.
inline constexpr std::size_t true_peak_taps = 24;
struct true_peak_filter {
    std::size_t factor = 1;  // 4 below 96 kHz, 2 below 192 kHz, else 1
    std::array<std::array<float, true_peak_taps>, 3> taps{};
    // The largest sum of a phase's |taps|, a little over (for rounding): no
    // point exceeds it times the largest sample it reads.
    float gain_bound = 0;
};
true_peak_filter true_peak_filter_at(std::uint32_t rate);

}  // namespace tavrel::fit
