/*
 * Samples one sine per channel, frame by frame, into interleaved 16-bit PCM.
 */
#include "tone.h"

#include <cmath>
#include <numbers>

namespace tavrel::testkit {

std::vector<std::int16_t> make_tone(std::uint32_t frames, std::uint16_t channels,
                                    std::uint32_t sample_rate, double hz, double amplitude) {
    std::vector<std::int16_t> pcm;
    pcm.reserve(std::size_t{frames} * channels);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / sample_rate;
        for (std::uint16_t c = 0; c < channels; ++c) {
            // 440 Hz in the first channel gives 660 Hz in the others.
            const double f = hz * (c == 0 ? 1.0 : 1.5);
            // Rounds to nearest; the amplitude must not exceed 32767, or peaks would not fit.
            pcm.push_back(static_cast<std::int16_t>(
                std::lround(amplitude * std::sin(2 * std::numbers::pi * f * t))));
        }
    }
    return pcm;
}

}  // namespace tavrel::testkit
