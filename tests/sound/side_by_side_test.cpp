// The parts of one sound coded side by side on threads (a stereo WV3.0
// sound's channels, WV5A's grouping spans) give the bytes of one thread.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sound/sound.h"
#include "tune.h"

namespace tavrel {
namespace {

TEST(SideBySide, OneSoundOnSeveralThreadsAsOnOne) {
    const std::vector<std::int16_t> stereo = testkit::make_tune(3000, 2, 44100, 30);
    for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
        std::vector<std::uint8_t> one;
        std::vector<std::uint8_t> two;
        ASSERT_TRUE(encode_wv3(stereo.data(), stereo.size() - 7, 2, 44100, 4, search, one, 1));
        ASSERT_TRUE(encode_wv3(stereo.data(), stereo.size() - 7, 2, 44100, 4, search, two, 2));
        EXPECT_EQ(one, two) << static_cast<int>(search);
    }
    // Indices with long repeats and noise, in two and a half grouping spans.
    std::mt19937 random(7);
    std::vector<std::uint8_t> indices(wv5a_grouping_span * 5 / 2);
    for (std::size_t i = 0; i < indices.size(); ++i) {
        indices[i] = i % 1000 < 600 ? 3 : static_cast<std::uint8_t>(random() % 4);
    }
    std::vector<std::uint8_t> one;
    std::vector<std::uint8_t> many;
    const std::uint32_t runs = wv5a_group_runs(indices.data(), indices.size(), one, 1);
    EXPECT_EQ(wv5a_group_runs(indices.data(), indices.size(), many, 3), runs);
    EXPECT_EQ(one, many);
}

}  // namespace
}  // namespace tavrel
