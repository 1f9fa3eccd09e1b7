// libebur128's integrated loudness and true peak of 16-bit samples, mono
// counted as dual mono: the judge of the meter and of what tavrel extracts
// of a fitted replacement.
#pragma once

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavrel::fit::testing {

struct ebur128_reading {
    double lufs;
    double true_peak_db;
};

inline ebur128_reading libebur128(const std::int16_t* samples, std::size_t frames,
                                  std::uint32_t rate, std::uint16_t channels) {
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (channels == 1) {
        ebur128_set_channel(st, 0, EBUR128_DUAL_MONO);
    }
    ebur128_add_frames_short(st, samples, frames);
    ebur128_reading r{};
    ebur128_loudness_global(st, &r.lufs);
    double peak = 0;
    for (unsigned c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st, c, &p);
        peak = std::max(peak, p);
    }
    r.true_peak_db = 20 * std::log10(peak);
    ebur128_destroy(&st);
    return r;
}

}  // namespace tavrel::fit::testing
