// The loudness meter: K-weighting, 100 ms segments summed into 400 ms
// blocks, the two gates; the sample peak and the true peak by a polyphase
// interpolator. Samples are staged per channel as floats in tiles of
// `tile_frames`; each tile is K-weighted in double and oversampled in float.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "fit/design.h"
#include "fit/fit.h"
#include "fit/portable_math.h"

namespace tavrel::fit {
namespace {

constexpr std::size_t tile_frames = 1024;
// Points of the oversampled signal worked out side by side (registers'
// worth of float accumulators).
constexpr std::size_t lanes = 32;
constexpr std::size_t history = true_peak_taps - 1;

// The energy of a block at the absolute gate: -0.691 + 10 log10(e) = -70.
double absolute_gate_energy() {
    return math::pow(10, (absolute_gate_lufs + 0.691) / 10);
}

// Two channels' values side by side (SSE2's and SIMD128's width).
typedef double pair __attribute__((vector_size(2 * sizeof(double))));

struct channel_filter {
    double x1 = 0, x2 = 0;  // shelf inputs
    double y1 = 0, y2 = 0;  // shelf outputs, the high pass's inputs
    double z1 = 0, z2 = 0;  // high-pass outputs
};

}  // namespace

struct meter::state {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    double weight = 1;  // 2 for a mono sound (dual mono)
    k_weighting k;
    true_peak_filter tp;

    // Per channel: the history the interpolator still needs, then the tile.
    std::size_t stride = history + tile_frames + lanes;
    std::vector<float> windows;
    std::size_t staged = 0;          // frames in the tile
    std::uint16_t next_channel = 0;  // of a frame cut between two stretches

    std::array<channel_filter, max_meter_channels> filters{};
    std::array<double, max_meter_channels> segment_sums{};
    std::uint64_t frames = 0;          // frames K-weighted
    std::uint64_t segment = 0;         // the segment under way
    std::uint64_t segment_end = 0;     // the frame its boundary falls on
    std::array<double, 3> previous{};  // the last three whole segments' weighted sums
    std::vector<double> blocks;        // mean weighted square of each whole block

    std::array<float, lanes> sample_peak{};
    std::array<float, lanes> peak{};
    float highest = 0;  // the largest of both so far

    float* window(std::uint16_t c) { return windows.data() + c * stride; }

    // Where segment j starts: the frame nearest to j * 100 ms.
    std::uint64_t boundary(std::uint64_t j) const { return (j * rate + 5) / 10; }

    template <typename Sample>
    void add(const Sample* s, std::size_t count);
    void process(std::size_t n, bool weigh);
    void weigh(std::size_t n);
    void interpolate(std::size_t n);
    void end_segment();
    measurement summary() const;
};

meter::meter() = default;
meter::~meter() = default;
meter::meter(meter&&) noexcept = default;
meter& meter::operator=(meter&&) noexcept = default;

failure meter::start(std::uint32_t rate, std::uint16_t channels, peak_reading peaks) {
    s_.reset();
    if (!valid_rate(rate)) {
        return failure::rate_out_of_range;
    }
    if (channels == 0 || channels > max_meter_channels) {
        return failure::channels_unsupported;
    }
    auto s = std::make_unique<state>();
    s->rate = rate;
    s->channels = channels;
    s->weight = channels == 1 ? 2 : 1;
    s->k = k_weighting_at(rate);
    if (peaks == peak_reading::true_peak) {
        s->tp = true_peak_filter_at(rate);
    }
    s->windows.assign(s->stride * channels, 0.0f);
    s->segment_end = s->boundary(1);
    s_ = std::move(s);
    return failure::none;
}

template <typename Sample>
void meter::state::add(const Sample* s, std::size_t count) {
    while (count > 0) {
        if (next_channel == 0 && count >= channels) {
            // Whole frames, as many as the tile has room for.
            const std::size_t n = std::min(count / channels, tile_frames - staged);
            for (std::uint16_t c = 0; c < channels; ++c) {
                float* to = window(c) + history + staged;
                for (std::size_t f = 0; f < n; ++f) {
                    to[f] = static_cast<float>(s[f * channels + c]);
                }
            }
            staged += n;
            s += n * channels;
            count -= n * channels;
        } else {
            window(next_channel)[history + staged] = static_cast<float>(*s++);
            --count;
            if (++next_channel == channels) {
                next_channel = 0;
                ++staged;
            }
        }
        if (staged == tile_frames) {
            process(staged, true);
        }
    }
}

void meter::add(const std::int16_t* samples, std::size_t count) {
    if (s_) {
        s_->add(samples, count);
    }
}

void meter::add(const float* samples, std::size_t count) {
    if (s_) {
        s_->add(samples, count);
    }
}

// The staged frames: peaks, K-weighting (unless they are the zeros after the
// end, which only the interpolator sees), then the history kept for the next.
void meter::state::process(std::size_t n, bool weigh_them) {
    if (weigh_them) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            const float* x = window(c) + history;
            for (std::size_t i = 0; i < n; i += lanes) {
                const std::size_t m = std::min(lanes, n - i);
                for (std::size_t l = 0; l < m; ++l) {
                    const float a = std::fabs(x[i + l]);
                    sample_peak[l] = a > sample_peak[l] ? a : sample_peak[l];
                }
            }
        }
        for (const float a : sample_peak) {
            highest = std::max(highest, a);
        }
        weigh(n);
    }
    interpolate(n);
    for (std::uint16_t c = 0; c < channels; ++c) {
        float* w = window(c);
        std::memmove(w, w + n, history * sizeof(float));
    }
    staged = 0;
}

void meter::state::weigh(std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        const auto run =
            static_cast<std::size_t>(std::min<std::uint64_t>(n - done, segment_end - frames));
        // Each channel's filters in sample order; the channels of a stereo
        // sound side by side, so that one's additions overlap the other's.
        const biquad& a = k.shelf;
        const biquad& b = k.high_pass;
        const auto step = [&a, &b](channel_filter& f, double& sum, double in) {
            const double y = a.b0 * in + a.b1 * f.x1 + a.b2 * f.x2 - a.a1 * f.y1 - a.a2 * f.y2;
            const double z = b.b0 * y + b.b1 * f.y1 + b.b2 * f.y2 - b.a1 * f.z1 - b.a2 * f.z2;
            f.x2 = f.x1;
            f.x1 = in;
            f.y2 = f.y1;
            f.y1 = y;
            f.z2 = f.z1;
            f.z1 = z;
            sum += z * z;
        };
        std::uint16_t c = 0;
        for (; c + 2 <= channels; c += 2) {
            // Two channels as the two lanes of one vector: the same operations
            // in the same order as step(), in registers enough for both.
            const float* x0 = window(c) + history + done;
            const float* x1 = window(c + 1) + history + done;
            channel_filter& f0 = filters[c];
            channel_filter& f1 = filters[c + 1];
            const auto both = [](double v) { return pair{v, v}; };
            const pair ab0 = both(a.b0), ab1 = both(a.b1), ab2 = both(a.b2);
            const pair aa1 = both(a.a1), aa2 = both(a.a2);
            const pair bb0 = both(b.b0), bb1 = both(b.b1), bb2 = both(b.b2);
            const pair ba1 = both(b.a1), ba2 = both(b.a2);
            pair px1{f0.x1, f1.x1}, px2{f0.x2, f1.x2};
            pair py1{f0.y1, f1.y1}, py2{f0.y2, f1.y2};
            pair pz1{f0.z1, f1.z1}, pz2{f0.z2, f1.z2};
            pair sum{segment_sums[c], segment_sums[c + 1]};
            for (std::size_t i = 0; i < run; ++i) {
                const pair in{x0[i], x1[i]};
                const pair y = ab0 * in + ab1 * px1 + ab2 * px2 - aa1 * py1 - aa2 * py2;
                const pair z = bb0 * y + bb1 * py1 + bb2 * py2 - ba1 * pz1 - ba2 * pz2;
                px2 = px1;
                px1 = in;
                py2 = py1;
                py1 = y;
                pz2 = pz1;
                pz1 = z;
                sum += z * z;
            }
            f0 = {px1[0], px2[0], py1[0], py2[0], pz1[0], pz2[0]};
            f1 = {px1[1], px2[1], py1[1], py2[1], pz1[1], pz2[1]};
            segment_sums[c] = sum[0];
            segment_sums[c + 1] = sum[1];
        }
        for (; c < channels; ++c) {
            const float* x = window(c) + history + done;
            channel_filter f = filters[c];
            double sum = segment_sums[c];
            for (std::size_t i = 0; i < run; ++i) {
                step(f, sum, x[i]);
            }
            filters[c] = f;
            segment_sums[c] = sum;
        }
        done += run;
        frames += run;
        if (frames == segment_end) {
            end_segment();
        }
    }
}

// A segment is whole: with the three before it, it closes a block.
void meter::state::end_segment() {
    double sum = 0;
    for (std::uint16_t c = 0; c < channels; ++c) {
        sum += segment_sums[c];
        segment_sums[c] = 0;
    }
    sum *= weight;
    if (segment >= 3) {
        const double block = ((previous[0] + previous[1]) + previous[2]) + sum;
        const std::uint64_t length = boundary(segment + 1) - boundary(segment - 3);
        blocks.push_back(block / static_cast<double>(length));
    }
    previous[0] = previous[1];
    previous[1] = previous[2];
    previous[2] = sum;
    ++segment;
    segment_end = boundary(segment + 1);
}

// The oversampled points between each new sample and the next: point m + p/F
// reads samples m - 11 .. m + 12, which the window holds from its start. A
// group of points that cannot pass the highest peak so far, by the bound of
// the samples it reads, is left out: the result is the same.
void meter::state::interpolate(std::size_t n) {
    if (tp.factor == 1) {
        return;
    }
    for (std::uint16_t c = 0; c < channels; ++c) {
        const float* w = window(c);
        for (std::size_t i = 0; i < n; i += lanes) {
            const std::size_t m = std::min(lanes, n - i);
            float reach = 0;
            for (std::size_t j = 0; j < m + history; ++j) {
                reach = std::max(reach, std::fabs(w[i + j]));
            }
            if (reach * tp.gain_bound <= highest) {
                continue;
            }
            for (std::size_t p = 0; p + 1 < tp.factor; ++p) {
                const float* h = tp.taps[p].data();
                std::array<float, lanes> acc{};
                for (std::size_t k = 0; k < true_peak_taps; ++k) {
                    const float hk = h[k];
                    const float* x = w + i + k;
                    for (std::size_t l = 0; l < lanes; ++l) {
                        acc[l] += hk * x[l];
                    }
                }
                for (std::size_t l = 0; l < lanes; ++l) {
                    const float a = l < m ? std::fabs(acc[l]) : 0.0f;
                    peak[l] = a > peak[l] ? a : peak[l];
                }
            }
            for (const float a : peak) {
                highest = std::max(highest, a);
            }
        }
    }
}

measurement meter::state::summary() const {
    measurement out;
    out.frames = frames;
    float sp = 0;
    float tpk = 0;
    for (std::size_t l = 0; l < lanes; ++l) {
        sp = std::max(sp, sample_peak[l]);
        tpk = std::max(tpk, peak[l]);
    }
    out.sample_peak = sp / 32768.0;
    out.true_peak = std::max(sp, tpk) / 32768.0;
    out.true_peak_dbtp = out.true_peak > 0 ? 20 * math::log10(out.true_peak)
                                           : -std::numeric_limits<double>::infinity();
    out.blocks = blocks.size();
    // Energies in the 16-bit sample's units; full scale is 32768^2.
    constexpr double full_scale = 32768.0 * 32768.0;
    const double absolute = absolute_gate_energy() * full_scale;
    double sum = 0;
    std::uint64_t kept = 0;
    for (const double e : blocks) {
        if (e > absolute) {
            sum += e;
            ++kept;
        }
    }
    if (kept == 0) {
        out.state = blocks.empty() ? loudness_state::too_short : loudness_state::silent;
        return out;
    }
    // 10 LU below the loudness of the mean energy is a tenth of that energy.
    const double relative = sum / static_cast<double>(kept) * 0.1;
    double gated = 0;
    kept = 0;
    for (const double e : blocks) {
        if (e > absolute && e > relative) {
            gated += e;
            ++kept;
        }
    }
    out.state = loudness_state::measured;
    out.blocks_kept = kept;
    out.integrated_lufs = -0.691 + 10 * math::log10(gated / static_cast<double>(kept) / full_scale);
    return out;
}

measurement meter::result() const {
    if (!s_) {
        return {};
    }
    // The staged frames, then zeros after the end for the interpolator's
    // last points, on a copy: the meter itself may take more samples.
    state copy = *s_;
    copy.process(copy.staged, true);
    for (std::uint16_t c = 0; c < copy.channels; ++c) {
        std::fill_n(copy.window(c) + history, history, 0.0f);
    }
    copy.process(history, false);
    return copy.summary();
}

failure measure(const std::int16_t* samples, std::size_t count, std::uint32_t rate,
                std::uint16_t channels, measurement& out, peak_reading peaks) {
    meter m;
    const failure f = m.start(rate, channels, peaks);
    if (f != failure::none) {
        return f;
    }
    m.add(samples, count);
    out = m.result();
    return failure::none;
}

bool valid_rate(std::uint32_t hz) {
    return hz >= lowest_rate && hz <= highest_rate;
}

bool valid_target(double lufs) {
    return lufs > lowest_target_lufs && lufs < highest_target_lufs;
}

bool valid_ceiling(double dbtp) {
    return dbtp > lowest_target_lufs && dbtp <= 0;
}

}  // namespace tavrel::fit
