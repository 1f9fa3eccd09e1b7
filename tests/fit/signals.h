// The fit tests' own signals and measuring tools, independent of the module:
// sine tones and tone sequences as the loudness compliance cases define them,
// a Goertzel filter for the level of one frequency, and a digest of samples.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tavrel::fit::testing {

inline constexpr double pi = 3.14159265358979323846;

// One stretch of a stereo or mono sine: `seconds` at `dbfs` (peak, 0 dBFS is
// a sample of 32768).
struct tone_part {
    double seconds;
    double dbfs;
};

// Sine tones at `hz`, the parts one after the other (phase continuous), the
// same on every channel, rounded to 16 bits.
inline std::vector<std::int16_t> tones(const std::vector<tone_part>& parts, double hz,
                                       std::uint32_t rate, std::uint16_t channels) {
    std::vector<std::int16_t> out;
    std::uint64_t n = 0;
    for (const tone_part& p : parts) {
        const auto frames = static_cast<std::uint64_t>(std::llround(p.seconds * rate));
        const double a = 32768.0 * std::pow(10.0, p.dbfs / 20);
        for (std::uint64_t i = 0; i < frames; ++i, ++n) {
            const double v = std::round(a * std::sin(2 * pi * hz * static_cast<double>(n) / rate));
            const auto s = static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
            for (std::uint16_t c = 0; c < channels; ++c) {
                out.push_back(s);
            }
        }
    }
    return out;
}

// A sine of `amplitude` (of full scale) at `hz` with `phase_degrees`, with
// raised-cosine fades of `fade` seconds at both ends (smooth enough that
// their own spread stays 150 dB down a few kHz away), in float 16-bit units.
inline std::vector<float> faded_sine(double hz, double amplitude, double phase_degrees,
                                     double seconds, double fade, std::uint32_t rate,
                                     std::uint16_t channels) {
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    const auto fade_frames = static_cast<double>(std::llround(fade * rate));
    std::vector<float> out(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        double g = 1;
        if (fade_frames > 0) {
            const double edge =
                std::fmin(static_cast<double>(i), static_cast<double>(frames - 1 - i));
            g = edge >= fade_frames ? 1 : 0.5 - 0.5 * std::cos(pi * edge / fade_frames);
        }
        const double v =
            32768.0 * amplitude * g *
            std::sin(2 * pi * hz * static_cast<double>(i) / rate + phase_degrees * pi / 180);
        for (std::uint16_t c = 0; c < channels; ++c) {
            out[i * channels + c] = static_cast<float>(v);
        }
    }
    return out;
}

inline std::vector<std::int16_t> to_int16(const std::vector<float>& v) {
    std::vector<std::int16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        out[i] =
            static_cast<std::int16_t>(std::fmax(-32768.0, std::fmin(32767.0, std::round(v[i]))));
    }
    return out;
}

inline std::vector<float> to_float(const std::vector<std::int16_t>& v) {
    return std::vector<float>(v.begin(), v.end());
}

// The amplitude of the component at `hz` in frames [first, first + count) of
// channel `channel`, over a Blackman-Harris window (sidelobes 92 dB down, so
// a strong tone elsewhere does not leak into a weak one), in the samples'
// units.
inline double level_at(const std::vector<float>& x, std::uint16_t channels, std::uint16_t channel,
                       std::size_t first, std::size_t count, double hz, std::uint32_t rate) {
    double re = 0;
    double im = 0;
    double wsum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = 2 * pi * static_cast<double>(i) / static_cast<double>(count - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        const double v = x[(first + i) * channels + channel] * w;
        const double a = 2 * pi * hz * static_cast<double>(first + i) / rate;
        re += v * std::cos(a);
        im -= v * std::sin(a);
        wsum += w;
    }
    return 2 * std::sqrt(re * re + im * im) / wsum;
}

// The component at `hz` as a complex amplitude (same window and frames as
// level_at): two linear conversions of one input compare frequency by
// frequency.
inline std::complex<double> component_at(const std::vector<float>& x, std::uint16_t channels,
                                         std::uint16_t channel, std::size_t first,
                                         std::size_t count, double hz, std::uint32_t rate) {
    std::complex<double> sum = 0;
    double wsum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = 2 * pi * static_cast<double>(i) / static_cast<double>(count - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        const double a = 2 * pi * hz * static_cast<double>(first + i) / rate;
        sum += x[(first + i) * channels + channel] * w *
               std::complex<double>(std::cos(a), -std::sin(a));
        wsum += w;
    }
    return 2.0 * sum / wsum;
}

inline double db(double ratio) {
    return 20 * std::log10(ratio);
}

// Integers only: the same samples on every platform (a C library's sin may
// differ in the last bit between hosts). A triangle wave of 441 samples per
// period, opposite on the second channel, over a noise from a linear
// congruential generator smoothed by a 7-tap triangle (33 dB down at 0.45 of
// the rate, so the signal's peaks lie where true-peak meters are flat).
inline std::vector<std::int16_t> portable_signal(std::size_t frames, std::uint16_t channels) {
    std::vector<std::int16_t> out(frames * channels);
    std::uint32_t state = 12345;
    std::vector<std::int32_t> recent(7 * channels, 0);
    constexpr std::int32_t weights[7] = {1, 2, 3, 4, 3, 2, 1};
    for (std::size_t i = 0; i < frames; ++i) {
        const auto phase = static_cast<std::int32_t>(i % 441);
        const std::int32_t triangle = (phase < 220 ? phase : 441 - phase) * 100 - 11000;
        for (std::uint16_t c = 0; c < channels; ++c) {
            state = state * 1664525u + 1013904223u;
            std::int32_t* r = recent.data() + 7 * c;
            for (int k = 6; k > 0; --k) {
                r[k] = r[k - 1];
            }
            r[0] = static_cast<std::int32_t>(state >> 18) - 8192;  // +-8192
            std::int32_t noise = 0;
            for (int k = 0; k < 7; ++k) {
                noise += weights[k] * r[k];
            }
            out[i * channels + c] =
                static_cast<std::int16_t>(triangle * (c == 0 ? 1 : -1) + noise / 16);
        }
    }
    return out;
}

// FNV-1a over the samples as little-endian bytes, whatever the host's order.
inline std::uint64_t digest(const std::vector<std::int16_t>& v) {
    std::uint64_t h = 14695981039346656037ull;
    for (const std::int16_t s : v) {
        const auto u = static_cast<std::uint16_t>(s);
        for (const std::uint8_t b :
             {static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8)}) {
            h = (h ^ b) * 1099511628211ull;
        }
    }
    return h;
}

inline std::uint64_t digest(const std::vector<float>& v) {
    std::uint64_t h = 14695981039346656037ull;
    for (const float f : v) {
        std::uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        for (int s = 0; s < 32; s += 8) {
            h = (h ^ ((u >> s) & 0xff)) * 1099511628211ull;
        }
    }
    return h;
}

inline std::uint64_t bits_of(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace tavrel::fit::testing
