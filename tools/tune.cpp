/*
 * Synthesises a piece by listing its notes first, then adding each into a floating-point mix, so
 * that overlapping voices sum before the one rounding to 16 bits. score() sets the notes on a
 * half-second beat, midi_hz() gives their pitches, and make_tune() renders them, adds noise and
 * clamps. The noise restarts in each call, so a result does not depend on earlier calls.
 */
#include "tune.h"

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

// Twelve keys up double the pitch: key 69 gives 440 Hz, key 81 gives 880.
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
        // Integer division holds a chord for two beats: b = 6 and 7 pick chord 3, and b = 8 wraps
        // to chord 0.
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
    // Must not be 0, or the shifts and xors would give 0 for ever.
    std::uint32_t state = 0x9E3779B9u;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 4294967296.0 - 0.5;
    }
};

}  // namespace

std::vector<std::int16_t> make_tune(std::uint32_t frames, std::uint16_t channels,
                                    std::uint32_t sample_rate) {
    const double seconds = static_cast<double>(frames) / sample_rate;
    std::vector<double> mix(std::size_t{frames} * channels, 0.0);
    for (const note& n : score(seconds)) {
        const auto first = static_cast<std::size_t>(n.start * sample_rate);
        // A note rings past its length until the decay is at exp(-4.5), about 1%. The cap at
        // frames keeps writes inside the mix, and a note starting past the end gets no samples.
        const auto last = std::min<std::size_t>(
            frames, static_cast<std::size_t>((n.start + n.length * 1.5) * sample_rate));
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i) / sample_rate - n.start;
            // 10 ms attack, then an exponential decay.
            const double envelope = std::min(t / 0.01, 1.0) * std::exp(-3.0 * t / n.length);
            double v = 0;
            for (int h = 1; h <= 4; ++h) {
                v += std::pow(n.brightness, h - 1) / h *
                     std::sin(2 * std::numbers::pi * n.hz * h * t);
            }
            v *= n.level * envelope;
            if (channels == 1) {
                mix[i] += v;
            } else {
                mix[2 * i] += v * (1 - n.pan);
                mix[2 * i + 1] += v * n.pan;
            }
        }
    }
    noise hiss;
    std::vector<std::int16_t> pcm(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i) {
        const double v = (mix[i] + 0.002 * hiss.next()) * 32767.0;
        // Clamped before the cast, since a sum beyond full scale would otherwise wrap to the
        // opposite sign.
        pcm[i] = static_cast<std::int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
    }
    return pcm;
}

}  // namespace tavrel::testkit
