// The resampler: a Kaiser-windowed sinc cut off between 0.45 and 0.5 of the
// lower rate, as a table of phases. Output frame j stands at input time
// t = j * from / to: its input sample is floor(t) and its phase t - floor(t),
// both worked out in integers. Each output is a dot product of one row of
// taps with the input around it, in float, summed in a fixed order of eight
// partial sums (which compilers turn into vector code without changing a bit).
#include <algorithm>
#include <cmath>
#include <numeric>

#include "fit/fit.h"
#include "fit/portable_math.h"

namespace tavrel::fit {
namespace {

// The passband ends at 0.45 and the stopband starts at 0.5 of the lower
// rate: the cutoff lies a little below their middle, and the window spans
// 74 periods of the lower rate on each side, for 116 dB down from 0.5 and
// a ripple of 0.003 dB to 0.45.
constexpr double cutoff = 0.472;
constexpr double half_width = 74;
constexpr double beta = 11.824;

// A table of exact phases is used while it holds at most this many taps per
// channel; beyond it, rows at 1024 phases per sample of the lower rate are
// interpolated.
constexpr std::uint64_t exact_table_taps = std::uint64_t{1} << 18;
constexpr double interpolated_phases = 1024;

constexpr std::size_t out_piece = 4096;

std::size_t round_up_to_8(std::size_t n) {
    return (n + 7) / 8 * 8;
}

}  // namespace

std::uint64_t resampled_frames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
    if (from == 0) {
        return 0;
    }
    // frames < 2^40 keeps 2 * frames * to below 2^64.
    return (2 * frames * to + from) / (2 * std::uint64_t{from});
}

failure resampler::start(std::uint32_t from, std::uint32_t to, std::uint16_t channels) {
    table_.clear();
    from_ = to_ = 0;
    channels_ = 0;
    if (!valid_rate(from) || !valid_rate(to)) {
        return failure::rate_out_of_range;
    }
    if (channels != 1 && channels != 2) {
        return failure::channels_unsupported;
    }
    const std::uint32_t g = std::gcd(from, to);
    step_ = from / g;
    phases_ = to / g;
    if (from == to) {
        // The same rate: each output sample is its input sample.
        step_ = phases_ = 1;
        interpolated_ = false;
        table_phases_ = 1;
        taps_ = 8;
        reach_ = 0;
        table_.assign(taps_ * channels, 0.0f);
        std::fill_n(table_.begin(), channels, 1.0f);
        from_ = to_ = from;
        channels_ = channels;
        return failure::none;
    }
    const double lower = std::min(from, to);
    // The kernel in input samples: h(t) = 2 fc sinc(2 fc t) w(t / reach).
    const double fc = cutoff * lower / from;
    const double width = half_width * from / lower;
    const auto half = static_cast<std::size_t>(std::ceil(width));
    taps_ = round_up_to_8(2 * half);
    reach_ = static_cast<std::int64_t>(half) - 1;
    interpolated_ = phases_ * taps_ > exact_table_taps;
    std::uint64_t rows = phases_;
    double row_phases = static_cast<double>(phases_);
    if (interpolated_) {
        row_phases = std::ceil(interpolated_phases * lower / from);
        rows = static_cast<std::uint64_t>(row_phases) + 1;
    }
    table_phases_ = static_cast<std::uint32_t>(rows);
    table_.assign(rows * taps_ * channels, 0.0f);
    std::vector<double> row(2 * half);
    for (std::uint64_t q = 0; q < rows; ++q) {
        const double phase = static_cast<double>(q) / row_phases;
        double sum = 0;
        for (std::size_t k = 0; k < row.size(); ++k) {
            const double t = (static_cast<double>(k) - static_cast<double>(reach_)) - phase;
            row[k] = 2 * fc * math::sinc(2 * fc * t) * math::kaiser(t / width, beta);
            sum += row[k];
        }
        // Every phase passes a constant unchanged.
        float* to_row = table_.data() + q * taps_ * channels;
        for (std::size_t k = 0; k < row.size(); ++k) {
            const auto v = static_cast<float>(row[k] / sum);
            for (std::uint16_t c = 0; c < channels; ++c) {
                to_row[k * channels + c] = v;
            }
        }
    }
    from_ = from;
    to_ = to;
    channels_ = channels;
    return failure::none;
}

resampler::window_span resampler::input_for(std::uint64_t out_first, std::size_t count) const {
    if (table_.empty()) {
        return {};  // not started: nothing to read
    }
    const auto sample = [&](std::uint64_t j) {
        return static_cast<std::int64_t>(j * step_ / phases_);
    };
    window_span s;
    s.first = sample(out_first) - reach_;
    s.last = count == 0 ? s.first
                        : sample(out_first + count - 1) - reach_ + static_cast<std::int64_t>(taps_);
    return s;
}

void resampler::render(const float* window, std::int64_t window_first, std::uint64_t out_first,
                       std::size_t count, float* out) const {
    if (count == 0 || table_.empty()) {
        return;
    }
    const std::size_t width = taps_ * channels_;
    std::vector<float> mixed(interpolated_ ? width : 0);
    std::uint64_t sample = out_first * step_ / phases_;
    std::uint64_t phase = out_first * step_ % phases_;
    const std::uint64_t whole = step_ / phases_;
    const std::uint64_t part = step_ % phases_;
    for (std::size_t i = 0; i < count; ++i) {
        const float* taps;
        if (interpolated_) {
            // Between the two rows around the phase, weighted linearly.
            const double at = static_cast<double>(phase) / static_cast<double>(phases_) *
                              static_cast<double>(table_phases_ - 1);
            const double below = std::floor(at);
            const auto frac = static_cast<float>(at - below);
            const float* a = table_.data() + static_cast<std::size_t>(below) * width;
            const float* b = a + width;
            for (std::size_t k = 0; k < width; ++k) {
                mixed[k] = a[k] + frac * (b[k] - a[k]);
            }
            taps = mixed.data();
        } else {
            taps = table_.data() + static_cast<std::size_t>(phase) * width;
        }
        const float* x =
            window + (static_cast<std::int64_t>(sample) - reach_ - window_first) * channels_;
        float acc[8] = {};
        for (std::size_t k = 0; k < width; k += 8) {
            for (std::size_t l = 0; l < 8; ++l) {
                acc[l] += taps[k + l] * x[k + l];
            }
        }
        if (channels_ == 1) {
            out[i] =
                ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
        } else {
            out[2 * i] = (acc[0] + acc[2]) + (acc[4] + acc[6]);
            out[2 * i + 1] = (acc[1] + acc[3]) + (acc[5] + acc[7]);
        }
        sample += whole;
        phase += part;
        if (phase >= phases_) {
            phase -= phases_;
            ++sample;
        }
    }
}

failure resample(const float* in, std::uint64_t frames, std::uint16_t channels, std::uint32_t from,
                 std::uint32_t to, float* out) {
    resampler r;
    const failure f = r.start(from, to, channels);
    if (f != failure::none) {
        return f;
    }
    const std::uint64_t total = resampled_frames(frames, from, to);
    std::vector<float> window;
    for (std::uint64_t first = 0; first < total; first += out_piece) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out_piece, total - first));
        const resampler::window_span span = r.input_for(first, count);
        window.assign(static_cast<std::size_t>(span.last - span.first) * channels, 0.0f);
        const std::int64_t lo = std::max<std::int64_t>(span.first, 0);
        const std::int64_t hi =
            std::min<std::int64_t>(span.last, static_cast<std::int64_t>(frames));
        if (lo < hi) {
            std::copy(in + lo * channels, in + hi * channels,
                      window.begin() + (lo - span.first) * channels);
        }
        r.render(window.data(), span.first, first, count, out + first * channels);
    }
    return failure::none;
}

}  // namespace tavrel::fit
