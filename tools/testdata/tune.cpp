#include "tune.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tavrel::testkit {

namespace {

// A voice: a note with a few harmonics under an attack and decay envelope.
struct note {
    double start;   // seconds
    double length;  // seconds
    double hz;
    double level;       // peak amplitude, full scale 1
    double pan;         // 0 left, 1 right
    double brightness;  // weight of the upper harmonics
};

double midi_hz(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// Four bars of I-vi-IV-V in C, two chords a bar, repeated as long as needed.
std::vector<note> score(double seconds) {
    constexpr std::array<std::array<int, 3>, 4> chords{
        {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}}};
    constexpr std::array<int, 16> melody{72, 74, 76, 79, 76, 74, 72, 69,
                                         69, 72, 77, 76, 74, 71, 67, 71};
    constexpr double beat = 0.5;
    std::vector<note> notes;
    for (int b = 0; b * beat < seconds; ++b) {
        const auto& chord = chords[static_cast<std::size_t>(b / 2 % 4)];
        const double t = b * beat;
        for (std::size_t i = 0; i < chord.size(); ++i) {
            notes.push_back({t, 2 * beat, midi_hz(chord[i]), 0.10, 0.3 + 0.2 * i, 0.5});
        }
        notes.push_back({t, beat, midi_hz(chord[0] - 24), 0.16, 0.5, 0.3});
        for (int half = 0; half < 2; ++half) {
            const int key = melody[static_cast<std::size_t>((2 * b + half) % 16)];
            notes.push_back({t + half * beat / 2, beat / 2, midi_hz(key), 0.12, 0.8, 0.8});
        }
    }
    return notes;
}

// xorshift32: the same noise everywhere, unlike the standard distributions.
struct noise {
    std::uint32_t state = 0x9E3779B9u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0 - 0.5;
    }
};

// Adds the part of note `n` that falls in frames [from, to) to `mix`, which
// holds those frames. Each harmonic turns by a fixed angle per sample and the
// decay shrinks by a fixed factor: rotations and products instead of sin and
// exp in the loop.
void render(const note& n, std::size_t from, std::size_t to, std::uint16_t channels,
            std::uint32_t sample_rate, std::vector<double>& mix) {
    const auto start = static_cast<std::size_t>(n.start * sample_rate);
    const auto end = static_cast<std::size_t>((n.start + n.length * 1.5) * sample_rate);
    const std::size_t first = std::max(start, from);
    const std::size_t last = std::min(end, to);
    if (first >= last) {
        return;
    }
    const double dt = 1.0 / sample_rate;
    const double t0 = static_cast<double>(first) * dt - n.start;
    std::array<double, 4> re{}, im{}, step_re{}, step_im{}, weight{};
    for (std::size_t h = 0; h < 4; ++h) {
        const double w = 2 * std::numbers::pi * n.hz * static_cast<double>(h + 1);
        re[h] = std::cos(w * t0);
        im[h] = std::sin(w * t0);
        step_re[h] = std::cos(w * dt);
        step_im[h] = std::sin(w * dt);
        weight[h] = std::pow(n.brightness, static_cast<double>(h)) / static_cast<double>(h + 1);
    }
    double decay = n.level * std::exp(-3.0 * t0 / n.length);
    const double decay_step = std::exp(-3.0 * dt / n.length);
    double t = t0;
    for (std::size_t i = first; i < last; ++i, t += dt) {
        double v = 0;
        for (std::size_t h = 0; h < 4; ++h) {
            v += weight[h] * im[h];
            const double r = re[h] * step_re[h] - im[h] * step_im[h];
            im[h] = re[h] * step_im[h] + im[h] * step_re[h];
            re[h] = r;
        }
        // 10 ms attack, then the decay.
        v *= std::min(t / 0.01, 1.0) * decay;
        decay *= decay_step;
        const std::size_t at = (i - from) * channels;
        if (channels == 1) {
            mix[at] += v;
        } else {
            mix[at] += v * (1 - n.pan);
            mix[at + 1] += v * n.pan;
        }
    }
}

}  // namespace

// Made a second at a time, so that a long tune takes little more memory than
// its samples.
std::vector<std::int16_t> make_tune(std::uint32_t frames, std::uint16_t channels,
                                    std::uint32_t sample_rate, double noise_floor) {
    const std::vector<note> notes = score(static_cast<double>(frames) / sample_rate);
    noise hiss;
    // A generator of its own, so that the tune without the floor is unchanged.
    noise floor_noise{0x2545F491u};
    // Uniform noise in [-0.5, 0.5) has an RMS of 1 / sqrt(12).
    const double floor_scale = noise_floor * std::sqrt(12.0);
    std::vector<std::int16_t> pcm;
    pcm.reserve(std::size_t{frames} * channels);
    std::vector<double> mix;
    for (std::size_t from = 0; from < frames; from += sample_rate) {
        const std::size_t to = std::min<std::size_t>(frames, from + sample_rate);
        mix.assign((to - from) * channels, 0.0);
        for (const note& n : notes) {
            render(n, from, to, channels, sample_rate, mix);
        }
        for (const double m : mix) {
            double v = (m + 0.002 * hiss.next()) * 32767.0;
            if (noise_floor > 0) {
                v += floor_scale * floor_noise.next();
            }
            pcm.push_back(
                static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))));
        }
    }
    return pcm;
}

}  // namespace tavrel::testkit
