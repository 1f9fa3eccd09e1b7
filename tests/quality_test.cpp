// Coding quality on music: the synthesised tune (chords with envelopes, a
// bass, a melody and a little noise), several seconds at 44.1 kHz, mono and
// stereo, encoded and decoded by the tool's own code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"
#include "support/test_support.h"
#include "tune.h"

namespace tavrel {
namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t frames = 4 * rate;

// Signal over coding error in dB, over the input's own length (the WV3.0
// padding is not counted).
double snr_db(const std::vector<std::int16_t>& in, const testing::bytes& wav) {
    EXPECT_GE(wav.size(), 44 + 2 * in.size());
    double signal = 0;
    double noise = 0;
    for (std::size_t i = 0; i < in.size() && 44 + 2 * i + 1 < wav.size(); ++i) {
        const auto out = static_cast<std::int16_t>(wav[44 + 2 * i] | wav[44 + 2 * i + 1] << 8);
        const double x = in[i];
        signal += x * x;
        noise += (x - out) * (x - out);
    }
    return 10 * std::log10(signal / noise);
}

struct quality_case {
    const char* name;
    bool wv5a;
    wv3_search search;
    double min_db;
};

class Quality : public ::testing::TestWithParam<quality_case> {};

TEST_P(Quality, TuneComesBackAboveTheTarget) {
    const quality_case& c = GetParam();
    for (const std::uint16_t channels : {1, 2}) {
        const std::vector<std::int16_t> tune = testkit::make_tune(frames, channels, rate);
        std::vector<std::uint8_t> entry;
        ASSERT_TRUE(c.wv5a ? encode_wv5a(tune.data(), tune.size(), channels, rate, entry)
                           : encode_wv3(tune.data(), tune.size(), channels, rate,
                                        static_cast<std::uint16_t>(2 * channels), c.search, entry));
        const double db = snr_db(tune, testing::wav_of(entry));
        std::printf("%s, %s: %.2f dB SNR, %zu bytes\n", c.name, channels == 1 ? "mono" : "stereo",
                    db, entry.size());
        EXPECT_GE(db, c.min_db) << c.name << ", channels " << channels;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tune, Quality,
    ::testing::Values(quality_case{"Wv3PerHalf", false, wv3_search::per_half, 47.0},
                      quality_case{"Wv3LookAhead", false, wv3_search::look_ahead, 47.5},
                      quality_case{"Wv5a", true, wv3_search::per_half, 53.0}),
    [](const ::testing::TestParamInfo<quality_case>& info) { return info.param.name; });

// The beam keeps the per-half choice when it finds nothing better, so it is
// never worse, half by half; on the tune it is better.
TEST(Quality, LookAheadNeverLosesToThePerHalfSearch) {
    const std::vector<std::int16_t> tune = testkit::make_tune(rate, 2, rate);
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> best;
    ASSERT_TRUE(encode_wv3(tune.data(), tune.size(), 2, rate, 4, wv3_search::per_half, plain));
    ASSERT_TRUE(encode_wv3(tune.data(), tune.size(), 2, rate, 4, wv3_search::look_ahead, best));
    EXPECT_GT(snr_db(tune, testing::wav_of(best)), snr_db(tune, testing::wav_of(plain)));
}

}  // namespace
}  // namespace tavrel
