// The resampler: a Kaiser-windowed sinc cut off between 0.45 and 0.5 of the
// lower rate, as a table of phases. Output frame j stands at input time
// t = j * from / to: its input sample is floor(t) and its phase t - floor(t),
// both worked out in integers. Each output is a dot product of one row of
// taps with the input around it, in float, summed in a fixed order of eight
// partial sums: eight lanes, whatever width of vector the processor adds them
// in, so every build gives the same bits. Frames that share a row of taps go
// several at a time, so that the row is read once for them and their sums'
// additions overlap rather than wait on each other.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "fit/fit.h"
#include "fit/portable_math.h"
#include "fit/resample_sums.h"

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

// Lane l of a frame's sums adds taps[k + l] * x[k + l] for k = 0, 8, 16 ...
// The eight lanes as vectors of `N` floats: 4 (SSE2's and SIMD128's width)
// or 8 (AVX's).
template <std::size_t N>
struct lanes {
    typedef float type __attribute__((vector_size(N * sizeof(float))));
};

template <typename V>
[[gnu::always_inline]] inline void load(V& v, const float* p) {
    std::memcpy(&v, p, sizeof v);
}

template <std::size_t N, std::size_t Group>
[[gnu::always_inline]] inline void sums_of(const sum_rows& rows, float (*sums)[8]) {
    using vec = typename lanes<N>::type;
    constexpr std::size_t per_frame = 8 / N;
    vec acc[Group * per_frame];
    for (vec& a : acc) {
        a = vec{};
    }
    for (std::size_t k = 0; k < rows.width; k += 8) {
#pragma GCC unroll 2
        for (std::size_t v = 0; v < per_frame; ++v) {
            vec t;
            load(t, rows.taps + k + v * N);
#pragma GCC unroll 8
            for (std::size_t g = 0; g < Group; ++g) {
                vec x;
                load(x, rows.x[g] + k + v * N);
                acc[g * per_frame + v] += t * x;
            }
        }
    }
    for (std::size_t g = 0; g < Group; ++g) {
        for (std::size_t v = 0; v < per_frame; ++v) {
            std::memcpy(sums[g] + v * N, &acc[g * per_frame + v], sizeof(vec));
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// In 256-bit registers (AVX, which has no fused multiply-add).
__attribute__((target("avx"))) void sums_avx(const sum_rows& rows, float (*sums)[8]) {
    sums_of<8, wide_group>(rows, sums);
}
#endif

}  // namespace

void sums_narrow(const sum_rows& rows, float (*sums)[8]) {
    sums_of<4, narrow_group>(rows, sums);
}

bool wide_sums_available() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
#else
    return false;
#endif
}

void sums_wide(const sum_rows& rows, float (*sums)[8]) {
#if defined(__x86_64__) || defined(__i386__)
    if (wide_sums_available()) {
        sums_avx(rows, sums);
        return;
    }
#endif
    sums_of<4, wide_group>(rows, sums);
}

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

// One output frame from its eight partial sums.
void resampler::finish(const float* a, float* to) const {
    if (channels_ == 1) {
        to[0] = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    } else {
        to[0] = (a[0] + a[2]) + (a[4] + a[6]);
        to[1] = (a[1] + a[3]) + (a[5] + a[7]);
    }
}

void resampler::render(const float* window, std::int64_t window_first, std::uint64_t out_first,
                       std::size_t count, float* out) const {
    render_in(wide_sums_available(), window, window_first, out_first, count, out);
}

void resampler::render_in(bool wide, const float* window, std::int64_t window_first,
                          std::uint64_t out_first, std::size_t count, float* out) const {
    if (count == 0 || table_.empty()) {
        return;
    }
    const std::size_t width = taps_ * channels_;
    std::uint64_t sample = out_first * step_ / phases_;
    std::uint64_t phase = out_first * step_ % phases_;
    const std::uint64_t whole = step_ / phases_;
    const std::uint64_t part = step_ % phases_;
    const auto input_of = [&](std::uint64_t s) {
        return window + (static_cast<std::int64_t>(s) - reach_ - window_first) * channels_;
    };
    const auto next = [&] {
        sample += whole;
        phase += part;
        if (phase >= phases_) {
            phase -= phases_;
            ++sample;
        }
    };
    if (interpolated_) {
        std::vector<float> mixed(width);
        for (std::size_t i = 0; i < count; ++i) {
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
            const float* x = input_of(sample);
            float acc[8] = {};
            for (std::size_t k = 0; k < width; k += 8) {
                for (std::size_t l = 0; l < 8; ++l) {
                    acc[l] += mixed[k + l] * x[k + l];
                }
            }
            finish(acc, out + i * channels_);
            next();
        }
        return;
    }
    // Frames phases_ apart share a row and stand step_ input frames apart:
    // a stretch of `rounds` periods goes row by row, each row read once for
    // its frames in the stretch, several at a time.
    wide = wide && wide_sums_available();
    const std::size_t group = wide ? wide_group : narrow_group;
    const std::uint64_t rounds = 2 * group;
    sum_rows rows;
    rows.width = width;
    float acc[wide_group][8];
    for (std::size_t first = 0; first < count;) {
        const std::size_t stretch =
            static_cast<std::size_t>(std::min<std::uint64_t>(rounds * phases_, count - first));
        const std::size_t columns =
            static_cast<std::size_t>(std::min<std::uint64_t>(phases_, stretch));
        for (std::size_t c = 0; c < columns; ++c) {
            rows.taps = table_.data() + static_cast<std::size_t>(phase) * width;
            for (std::size_t m = c; m < stretch; m += group * phases_) {
                std::size_t n = 0;
                for (; n < group && m + n * phases_ < stretch; ++n) {
                    rows.x[n] = input_of(sample + (m - c) / phases_ * step_ + n * step_);
                }
                // A last group's spare places repeat its first frame, not written.
                for (std::size_t g = n; g < group; ++g) {
                    rows.x[g] = rows.x[0];
                }
                if (wide) {
                    sums_wide(rows, acc);
                } else {
                    sums_narrow(rows, acc);
                }
                for (std::size_t g = 0; g < n; ++g) {
                    finish(acc[g], out + (first + m + g * phases_) * channels_);
                }
            }
            next();
        }
        // The frames after the first period of the stretch were rendered in
        // its columns: on to the stretch's end.
        for (std::size_t j = columns; j < stretch; ++j) {
            next();
        }
        first += stretch;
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
