// The test encoders, which make all of the project's sounds: what they write
// is judged by the plain decoder model, not by the decoders under test, so a
// fault in a decoder cannot hide behind an encoder that shares it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "support/decoder_model.h"
#include "tone.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using testkit::bytes;
using samples = std::vector<std::int16_t>;

samples model_samples_of(const bytes& entry) {
    const std::optional<model_samples> pcm = model_decode(entry.data(), entry.size());
    EXPECT_TRUE(pcm.has_value()) << "the encoder wrote a sound the format refuses";
    return pcm.value_or(samples{});
}

// ---------------------------------------------------------------------------
// WV3.0: a tone comes back close, in blocks of 140 samples.

struct round_trip_case {
    std::string name;
    std::uint16_t channels;
    std::uint32_t frames;
    double hz;
    double amplitude;
    int max_error;  // largest error allowed in one sample
};

void PrintTo(const round_trip_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv3RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(Wv3RoundTrip, DecodedToneStaysCloseToInput) {
    const round_trip_case& c = GetParam();
    const samples tone = testkit::make_tone(c.frames, c.channels, 22050, c.hz, c.amplitude);
    const bytes entry = testkit::encode_wv3(tone, c.channels, 22050);
    // wv3_header: channels at 10, block_align at 12, sample_rate at 14.
    ASSERT_GE(entry.size(), 38u);
    EXPECT_EQ(read_u16le(&entry[10]), c.channels);
    EXPECT_EQ(read_u16le(&entry[12]), 2 * c.channels);
    EXPECT_EQ(read_u32le(&entry[14]), 22050u);

    const samples pcm = model_samples_of(entry);
    const std::size_t blocks = (tone.size() + 139) / 140;
    ASSERT_EQ(pcm.size(), 140 * blocks);
    int worst = 0;
    double error_energy = 0;
    double signal_energy = 0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const int diff = pcm[i] - tone[i];
        worst = std::max(worst, std::abs(diff));
        error_energy += static_cast<double>(diff) * diff;
        signal_energy += static_cast<double>(tone[i]) * tone[i];
    }
    EXPECT_LE(worst, c.max_error) << "largest error of one sample";
    // At least 30 dB of signal over the coding error.
    EXPECT_GT(signal_energy, 1000 * error_energy);
}

INSTANTIATE_TEST_SUITE_P(
    Wv3, Wv3RoundTrip,
    ::testing::Values(round_trip_case{"Mono440", 1, 22050, 440, 12000, 400},
                      round_trip_case{"Stereo440", 2, 11025, 440, 12000, 1000},
                      round_trip_case{"MonoLoudOddLength", 1, 1001, 1000, 32000, 3000}),
    [](const ::testing::TestParamInfo<round_trip_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// WV5A: a tone comes back close; a signal made of table steps comes back
// exactly.

TEST(Wv5aRoundTrip, ToneComesBackClose) {
    for (const std::uint16_t channels : {1, 2}) {
        const samples tone = testkit::make_tone(22050, channels, 22050, 440.0);
        const bytes entry = testkit::encode_wv5a(tone, channels, 22050);
        const samples back = model_samples_of(entry);
        ASSERT_EQ(back.size(), tone.size()) << channels;
        int worst = 0;
        for (std::size_t i = 0; i < tone.size(); ++i) {
            worst = std::max(worst, std::abs(back[i] - tone[i]));
        }
        // Steps of up to ~2,260 per sample, where table deltas lie up to 143 apart.
        EXPECT_LE(worst, 72) << channels;
    }
}

TEST(Wv5aRoundTrip, TableStepsComeBackExactly) {
    // Every sample lies one table step from its channel's last one, here
    // without leaving the 16-bit range, so the encoder can match it exactly;
    // long equal stretches, some longer than one run can hold, become repeat
    // runs, which alternate in stereo.
    std::mt19937 rng(7);
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    for (const std::uint16_t channels : {1, 2}) {
        samples pcm;
        int acc[2] = {0, 0};
        // A step that would leave the range takes the opposite delta (index
        // 128 + i is the negative of index i); returns the index used.
        const auto put = [&](int index) {
            int& a = acc[channels == 1 ? 0 : pcm.size() % 2];
            if (std::abs(a + model_wv5a_delta(static_cast<std::uint8_t>(index))) > 32767) {
                index ^= 128;
            }
            a += model_wv5a_delta(static_cast<std::uint8_t>(index));
            pcm.push_back(static_cast<std::int16_t>(a));
            return index;
        };
        while (pcm.size() < 300000) {
            if (pick(0, 1) == 0) {
                for (int i = pick(1, 8); i > 0; --i) {
                    put(pick(0, 255));
                }
            } else if (pick(0, 20) == 0) {
                const int zero = pick(0, 1) * 128;  // both zero deltas
                for (int i = pick(65000, 140000); i > 0; --i) {
                    put(zero);
                }
            } else {
                // Small deltas, so that most stretches stay in range as one run.
                int index = pick(0, 30) | pick(0, 1) * 128;
                for (int i = pick(2, 300); i > 0; --i) {
                    index = put(index);
                }
            }
        }
        if (pcm.size() % channels != 0) {
            put(0);
        }
        const bytes entry = testkit::encode_wv5a(pcm, channels, 44100);
        EXPECT_LT(entry.size(), pcm.size() / 2) << channels;
        EXPECT_EQ(model_samples_of(entry), pcm) << channels;
    }
}

}  // namespace
}  // namespace tavrel
