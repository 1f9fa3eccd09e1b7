// A short piece of music made from nothing: chords with envelopes, a bass, a
// melody and a little noise. Realistic input for quality tests, the sample
// archive and benchmarks.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrel::testkit {

// `frames` sample frames at `sample_rate`, interleaved when channels is 2
// (the voices then sit at different places between left and right). A
// `noise_floor` above 0 adds white noise of that RMS, in steps of the 16-bit
// sample, to every sample: a recording's hiss, which no predictor can follow.
// The same arguments give the same samples with the same C library (its sin
// and exp may differ in the last bit elsewhere).
std::vector<std::int16_t> make_tune(std::uint32_t frames, std::uint16_t channels,
                                    std::uint32_t sample_rate, double noise_floor = 0);

}  // namespace tavrel::testkit
