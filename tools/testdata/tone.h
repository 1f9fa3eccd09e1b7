// Test tones: real, audible signals for the sample archive, benchmarks and
// end-to-end tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrel::testkit {

// `frames` sample frames of a sine tone at `hz` (the second channel a fifth
// above), amplitude `amplitude`, interleaved when channels is 2.
std::vector<std::int16_t> make_tone(std::uint32_t frames, std::uint16_t channels,
                                    std::uint32_t sample_rate, double hz,
                                    double amplitude = 12000.0);

}  // namespace tavrel::testkit
