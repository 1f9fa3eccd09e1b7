// Samples per second and cycles per sample for the decoder benchmarks, with a
// clock estimate, since this machine may not expose cycle counters.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

namespace tavrel::bench {

// Core clock in Hz, estimated from a chain of dependent one-cycle additions;
// 0 where that chain cannot be written for the host.
double core_clock_hz();

// Samples per second, and cycles per sample from the clock estimate, for
// `samples` decoded over the whole run.
void count_samples(benchmark::State& state, std::int64_t samples);

}  // namespace tavrel::bench
