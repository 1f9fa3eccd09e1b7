// Coding quality, judged by the tool's own decoder against the input: the
// synthesised tune (chords with envelopes, a bass, a melody and a little
// noise), several seconds at 44.1 kHz, mono and stereo, bare and over a noise
// floor; and full-scale signals, where the decoders' wrap-around is the
// shortest way from one rail to the other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"
#include "support/expected_wav.h"
#include "support/test_support.h"
#include "tune.h"

namespace tavrel {
namespace {

using samples = std::vector<std::int16_t>;

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t frames = 4 * rate;

// Signal over coding error in dB, over the input's own length (the WV3.0
// padding is not counted).
double snr_db(const samples& in, const testing::bytes& wav) {
    EXPECT_GE(wav.size(), 44 + 2 * in.size());
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < in.size() && 44 + 2 * i + 1 < wav.size(); ++i) {
        const auto out = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[44 + 2 * i + 1] << 8);
        const double x = in[i];
        signal += x * x;
        noise += (x - out) * (x - out);
    }
    return noise == 0 ? 999.0 : 10 * std::log10(signal / noise);
}

enum class coder { wv3_per_half, wv3_best, wv5a };

const char* name_of(coder c) {
    return c == coder::wv3_per_half ? "WV3.0 per half"
           : c == coder::wv3_best   ? "WV3.0 best"
                                    : "WV5A";
}

double round_trip_db(coder c, const samples& pcm, std::uint16_t channels) {
    std::vector<std::uint8_t> entry;
    const auto block_align = static_cast<std::uint16_t>(2 * channels);
    const bool encoded =
        c == coder::wv5a
            ? encode_wv5a(pcm.data(), pcm.size(), channels, rate, entry)
            : encode_wv3(pcm.data(), pcm.size(), channels, rate, block_align,
                         c == coder::wv3_best ? wv3_search::look_ahead : wv3_search::per_half,
                         entry);
    EXPECT_TRUE(encoded);
    return snr_db(pcm, testing::wav_of(entry));
}

struct quality_case {
    const char* name;
    coder by;
    double noise_floor;  // RMS of the white noise added to the tune
    double min_mono_db;
    double min_stereo_db;
};

void PrintTo(const quality_case& c, std::ostream* os) {
    *os << c.name;
}

class Quality : public ::testing::TestWithParam<quality_case> {};

TEST_P(Quality, TuneComesBackAboveTheTarget) {
    const quality_case& c = GetParam();
    for (const std::uint16_t channels : {1, 2}) {
        const samples tune = testkit::make_tune(frames, channels, rate, c.noise_floor);
        const double db = round_trip_db(c.by, tune, channels);
        std::printf("%s, noise floor %.0f, %s: %.2f dB SNR\n", name_of(c.by), c.noise_floor,
                    channels == 1 ? "mono" : "stereo", db);
        EXPECT_GE(db, channels == 1 ? c.min_mono_db : c.min_stereo_db)
            << c.name << ", channels " << channels;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tune, Quality,
    ::testing::Values(quality_case{"Wv3PerHalf", coder::wv3_per_half, 0, 52.5, 49.5},
                      quality_case{"Wv3Best", coder::wv3_best, 0, 53.5, 50.5},
                      quality_case{"Wv5a", coder::wv5a, 0, 59.0, 58.0},
                      quality_case{"Wv3PerHalfNoiseFloor", coder::wv3_per_half, 60, 45.5, 41.5},
                      quality_case{"Wv3BestNoiseFloor", coder::wv3_best, 60, 47.3, 43.1},
                      quality_case{"Wv5aNoiseFloor", coder::wv5a, 60, 58.0, 56.0}),
    [](const ::testing::TestParamInfo<quality_case>& info) { return info.param.name; });

// The beam keeps the per-half choice when it finds nothing better, so it is
// never worse, half by half; on the tune it is better.
TEST(Quality, LookAheadNeverLosesToThePerHalfSearch) {
    const samples tune = testkit::make_tune(rate, 2, rate);
    EXPECT_GT(round_trip_db(coder::wv3_best, tune, 2), round_trip_db(coder::wv3_per_half, tune, 2));
}

// What the beam gains over the per-half search on a second of the tune over
// a noise floor: measured at 1.51 dB in mono and 1.57 dB in stereo. Merging
// paths by whole-step cells (1.44 and 1.46 dB), by the last value alone, or a
// beam half as wide each lose 0.07 dB or more, inside the floors above.
TEST(Quality, LookAheadGainsItsMeasuredMargin) {
    for (const std::uint16_t channels : {1, 2}) {
        const samples tune = testkit::make_tune(rate, channels, rate, 60);
        const double gain = round_trip_db(coder::wv3_best, tune, channels) -
                            round_trip_db(coder::wv3_per_half, tune, channels);
        std::printf("look-ahead gain, %s: %.3f dB\n", channels == 1 ? "mono" : "stereo", gain);
        EXPECT_GE(gain, channels == 1 ? 1.47 : 1.53) << "channels " << channels;
    }
}

// Full-scale signals: a square wave between the rails, whose every edge is a
// step of one across the wrap, and white noise over the whole 16-bit range.
samples square_wave(std::uint16_t channels) {
    samples pcm;
    for (std::size_t i = 0; i < std::size_t{rate} * channels; ++i) {
        pcm.push_back(static_cast<std::int16_t>(i / channels / 50 % 2 == 0 ? 32767 : -32768));
    }
    return pcm;
}

samples white_noise(std::uint16_t channels) {
    std::mt19937 rng(29);
    std::uniform_int_distribution<int> full_scale(-32768, 32767);
    samples pcm;
    for (std::size_t i = 0; i < std::size_t{rate} * channels; ++i) {
        pcm.push_back(static_cast<std::int16_t>(full_scale(rng)));
    }
    return pcm;
}

struct full_scale_case {
    const char* name;
    coder by;
    samples (*signal)(std::uint16_t channels);
    double min_db;
};

void PrintTo(const full_scale_case& c, std::ostream* os) {
    *os << c.name;
}

class FullScale : public ::testing::TestWithParam<full_scale_case> {};

TEST_P(FullScale, ComesBackAboveTheTarget) {
    const full_scale_case& c = GetParam();
    for (const std::uint16_t channels : {1, 2}) {
        const double db = round_trip_db(c.by, c.signal(channels), channels);
        std::printf("%s, %s, %s: %.2f dB SNR\n", c.name, name_of(c.by),
                    channels == 1 ? "mono" : "stereo", db);
        EXPECT_GE(db, c.min_db) << c.name << ", channels " << channels;
    }
}

// Without the wrap, WV5A came back at 17 dB on the square and 10 dB on the
// noise, WV3.0 at 22 dB on the square and 23.3 dB on the noise.
INSTANTIATE_TEST_SUITE_P(
    Signals, FullScale,
    ::testing::Values(full_scale_case{"Wv5aSquare", coder::wv5a, square_wave, 90.0},
                      full_scale_case{"Wv5aNoise", coder::wv5a, white_noise, 30.0},
                      full_scale_case{"Wv3PerHalfSquare", coder::wv3_per_half, square_wave, 45.0},
                      full_scale_case{"Wv3BestSquare", coder::wv3_best, square_wave, 45.0},
                      full_scale_case{"Wv3PerHalfNoise", coder::wv3_per_half, white_noise, 24.0}),
    [](const ::testing::TestParamInfo<full_scale_case>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrel
