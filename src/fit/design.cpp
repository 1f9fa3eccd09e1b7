/*
 * Computes filter coefficients from a sample rate and returns them by value, keeping no state
 * between calls. The loudness biquads come from fixed analogue prototypes, each warped to the rate
 * through tan_pi, and the true-peak phases from a windowed sinc scaled phase by phase. The rate
 * must be nonzero, as both loudness stages divide by it.
 */
#include "fit/design.h"

#include <algorithm>
#include <cmath>

#include "fit/portable_math.h"

namespace tavrel::fit {
namespace {

// The analogue prototypes of the two stages (their bilinear transforms at
// 48 kHz are the coefficients the loudness standard tabulates).
constexpr double shelf_hz = 1681.974450955533;
constexpr double shelf_gain_db = 3.999843853973347;
constexpr double shelf_q = 0.7071752369554196;
constexpr double shelf_band_exponent = 0.4996667741545416;
constexpr double high_pass_hz = 38.13547087602444;
constexpr double high_pass_q = 0.5003270373238773;

double tan_pi(double x) {
    return math::sin_pi(x) / math::cos_pi(x);
}

// Kaiser's shape for images about 60 dB down.
constexpr double true_peak_beta = 5.653;
constexpr double true_peak_half_width = true_peak_taps / 2;

}  // namespace

k_weighting k_weighting_at(std::uint32_t rate) {
    const double fs = rate;
    k_weighting k;
    {
        const double K = tan_pi(shelf_hz / fs);
        const double vh = math::db_to_ratio(shelf_gain_db);
        const double vb = math::pow(vh, shelf_band_exponent);
        const double a0 = 1 + K / shelf_q + K * K;
        // At zero frequency the shelf's gain is exactly 1, and at half the rate it is vh, about 4
        // dB.
        k.shelf.b0 = (vh + vb * K / shelf_q + K * K) / a0;
        k.shelf.b1 = 2 * (K * K - vh) / a0;
        k.shelf.b2 = (vh - vb * K / shelf_q + K * K) / a0;
        k.shelf.a1 = 2 * (K * K - 1) / a0;
        k.shelf.a2 = (1 - K / shelf_q + K * K) / a0;
    }
    {
        const double K = tan_pi(high_pass_hz / fs);
        const double a0 = 1 + K / high_pass_q + K * K;
        // These three sum to zero, so a constant offset in the input adds nothing to the loudness.
        k.high_pass.b0 = 1;
        k.high_pass.b1 = -2;
        k.high_pass.b2 = 1;
        k.high_pass.a1 = 2 * (K * K - 1) / a0;
        k.high_pass.a2 = (1 - K / high_pass_q + K * K) / a0;
    }
    return k;
}

true_peak_filter true_peak_filter_at(std::uint32_t rate) {
    true_peak_filter f;
    // 44100 gives 4, 96000 gives 2; at 192000 the loop is skipped, leaving the taps and gain_bound
    // zero.
    f.factor = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
    for (std::size_t p = 1; p < f.factor; ++p) {
        const double offset = static_cast<double>(p) / static_cast<double>(f.factor);
        double taps[true_peak_taps];
        double sum = 0;
        for (std::size_t k = 0; k < true_peak_taps; ++k) {
            // For p = 1 of 4, taps 11 and 12 get t = -0.25 and 0.75; |t| stays below 12, inside
            // the window.
            const double t = (static_cast<double>(k) - (true_peak_half_width - 1)) - offset;
            taps[k] = math::sinc(t) * math::kaiser(t / true_peak_half_width, true_peak_beta);
            sum += taps[k];
        }
        // Each phase passes a constant unchanged.
        double magnitude = 0;
        for (std::size_t k = 0; k < true_peak_taps; ++k) {
            f.taps[p - 1][k] = static_cast<float>(taps[k] / sum);
            // Sums the taps as stored, after rounding to float, so the bound fits what the filter
            // really applies.
            magnitude += std::fabs(f.taps[p - 1][k]);
        }
        f.gain_bound = std::max(f.gain_bound, static_cast<float>(magnitude * 1.0001));
    }
    return f;
}

}  // namespace tavrel::fit
