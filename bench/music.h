// Benchmark input that behaves like music rather than a steady tone: chords
// that change every half second, each note with its own attack and decay, so
// the encoders pick many filters and shifts, as they would on a real tune.
// Also a clock estimate, since this machine may not expose cycle counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace tavrel::bench {

// `frames` frames of interleaved 16-bit PCM, 1 or 2 channels; the second
// channel voices the same chords differently.
std::vector<std::int16_t> make_music(std::uint32_t frames, std::uint16_t channels,
                                     std::uint32_t sample_rate);

// Core clock in Hz, estimated from a chain of dependent one-cycle additions;
// 0 where that chain cannot be written for the host.
double core_clock_hz();

// Samples per second, and cycles per sample from the clock estimate, for
// `samples` decoded over the whole run.
void count_samples(benchmark::State& state, std::int64_t samples);

}  // namespace tavrel::bench
