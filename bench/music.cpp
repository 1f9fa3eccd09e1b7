#include "music.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace tavrel::bench {

namespace {

// A few bars of common chords, as semitones above A3 (220 Hz).
constexpr std::array<std::array<int, 4>, 8> progression{{
    {0, 4, 7, 12},
    {-3, 0, 4, 9},
    {5, 9, 12, 17},
    {7, 11, 14, 19},
    {2, 5, 9, 14},
    {-5, -1, 2, 7},
    {0, 3, 7, 10},
    {7, 10, 14, 17},
}};
constexpr double chord_seconds = 0.5;

// Fast attack, then an exponential decay over the chord.
double envelope(double t) {
    constexpr double attack = 0.01;
    return t < attack ? t / attack : std::exp(-4.0 * (t - attack));
}

}  // namespace

std::vector<std::int16_t> make_music(std::uint32_t frames, std::uint16_t channels,
                                     std::uint32_t sample_rate) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(std::size_t{frames} * channels);
    const auto chord_frames = static_cast<std::uint32_t>(chord_seconds * sample_rate);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::size_t chord = (i / chord_frames) % progression.size();
        const double t = static_cast<double>(i % chord_frames) / sample_rate;
        const double tt = static_cast<double>(i) / sample_rate;
        for (std::uint16_t c = 0; c < channels; ++c) {
            double sum = 0;
            for (std::size_t n = 0; n < 4; ++n) {
                // The right channel plays the top note an octave lower and
                // each note a little later.
                const int semitones = progression[chord][n] - (c == 1 && n == 3 ? 12 : 0);
                const double hz = 220.0 * std::exp2(semitones / 12.0);
                const double onset = c == 1 ? 0.004 * static_cast<double>(n) : 0.0;
                const double local = std::max(0.0, t - onset);
                // Fundamental plus a weaker second harmonic.
                const double phase = 2 * std::numbers::pi * hz * tt;
                sum += envelope(local) * (std::sin(phase) + 0.3 * std::sin(2 * phase));
            }
            pcm.push_back(static_cast<std::int16_t>(std::lround(6000.0 * sum)));
        }
    }
    return pcm;
}

double core_clock_hz() {
#if defined(__x86_64__) || defined(__i386__)
    // The fastest of several tries: on a shared machine a try can only be
    // slowed down, never sped up.
    constexpr long adds = 40'000'000;
    double best = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        unsigned long x = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < adds / 8; ++i) {
            // Eight additions, each waiting for the one before: one cycle each.
            asm volatile(
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
                "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0"
                : "+r"(x));
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::max(best, static_cast<double>(adds) / took.count());
    }
    return best;
#else
    return 0;
#endif
}

void count_samples(benchmark::State& state, std::int64_t samples) {
    static const double clock_hz = core_clock_hz();
    const auto n = static_cast<double>(samples);
    state.SetItemsProcessed(samples);
    if (clock_hz > 0) {
        // Inverted rate: clock * seconds / samples.
        state.counters["cycles/sample"] = benchmark::Counter(
            n / clock_hz, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }
}

}  // namespace tavrel::bench
