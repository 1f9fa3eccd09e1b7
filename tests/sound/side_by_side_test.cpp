// The parts of one sound coded side by side on threads (a stereo WV3.0
// sound's channels, WV5A's grouping spans) give the bytes of one thread; a
// part that cannot have its buffer fails the whole, on one thread or many,
// and the buffers the encoding takes stay within what it says it takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "sound/side_by_side.h"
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
    const std::optional<std::uint32_t> runs =
        wv5a_group_runs(indices.data(), indices.size(), one, 1);
    EXPECT_EQ(wv5a_group_runs(indices.data(), indices.size(), many, 3), runs);
    EXPECT_EQ(one, many);
}

// A part that fails fails the whole, and no part starts after it: part 1
// of 40 fails. On one thread the parts after it never run; on several,
// others may be under way while it fails (how many depends on the
// scheduler), but the whole fails all the same.
TEST(SideBySide, APartThatFailsFailsTheWholeAndStopsTheRest) {
    for (const unsigned threads : {1u, 2u, 4u}) {
        std::mutex guard;
        std::set<std::size_t> ran;
        const bool done = side_by_side(40, threads, [&](std::size_t i) {
            const std::lock_guard<std::mutex> hold(guard);
            ran.insert(i);
            return i != 1;
        });
        EXPECT_FALSE(done) << threads;
        EXPECT_TRUE(ran.count(1)) << threads;
        if (threads == 1) {
            EXPECT_EQ(ran, (std::set<std::size_t>{0, 1}));
        }
    }
    EXPECT_TRUE(side_by_side(5, 3, [](std::size_t) { return true; }));
}

// A buffer source that counts what it gives and refuses one request: the
// refused one's number (0: none), and the most bytes given out at once.
struct counted_buffers {
    static inline std::atomic<int> asked{0};
    static inline std::atomic<int> refuse_at{0};
    static inline std::atomic<std::int64_t> live{0};
    static inline std::atomic<std::int64_t> most{0};
    static void* allocate(std::size_t size) {
        if (++asked == refuse_at) {
            return nullptr;
        }
        auto* block = static_cast<std::int64_t*>(std::malloc(size + 16));
        block[0] = static_cast<std::int64_t>(size);
        const std::int64_t now = live += block[0];
        for (std::int64_t m = most; now > m && !most.compare_exchange_weak(m, now);) {
        }
        return block + 2;
    }
    static void release(void* buffer) {
        auto* block = static_cast<std::int64_t*>(buffer) - 2;
        live -= block[0];
        std::free(block);
    }
    static void reset(int refuse) {
        asked = 0;
        refuse_at = refuse;
        live = 0;
        most = 0;
    }
};
constexpr buffer_source counted{counted_buffers::allocate, counted_buffers::release};

std::vector<std::int16_t> noise(std::size_t samples) {
    std::mt19937 random(5);
    std::vector<std::int16_t> pcm(samples);
    for (std::int16_t& v : pcm) {
        v = static_cast<std::int16_t>(random());
    }
    return pcm;
}

// Three and a half grouping spans of mono noise, on three threads and on
// one: whichever buffer is refused (the indices, a span's work), the
// encoding fails and leaves `out` as it was.
TEST(SideBySide, ARefusedBufferFailsTheEncoding) {
    const std::vector<std::int16_t> pcm = noise(wv5a_grouping_span * 7 / 2);
    for (const unsigned threads : {1u, 3u}) {
        counted_buffers::reset(0);
        std::vector<std::uint8_t> whole;
        ASSERT_TRUE(encode_wv5a(pcm.data(), pcm.size(), 1, 22050, whole, threads, &counted));
        const int buffers = counted_buffers::asked;
        ASSERT_GE(buffers, threads == 1 ? 2 : 5) << "the indices, then the spans' work";
        for (int refused = 1; refused <= buffers; ++refused) {
            counted_buffers::reset(refused);
            std::vector<std::uint8_t> out{7, 7};
            EXPECT_FALSE(encode_wv5a(pcm.data(), pcm.size(), 1, 22050, out, threads, &counted))
                << threads << " threads, buffer " << refused;
            EXPECT_EQ(out, (std::vector<std::uint8_t>{7, 7})) << threads << ", " << refused;
            EXPECT_EQ(counted_buffers::live, 0) << "all given back";
        }
        std::vector<std::uint8_t> stream{7};
        counted_buffers::reset(1);
        EXPECT_FALSE(wv5a_group_runs(whole.data(), whole.size(), stream, threads, &counted));
        EXPECT_EQ(stream, (std::vector<std::uint8_t>{7}));
    }
}

// What the encodings take at most, their buffers and the growth of an empty
// `out`, against what they say they take: WV3.0 takes its entry alone, at its
// exact size; WV5A the indices (a byte a sample), the longest stream (noise
// groups into literal runs, 257 bytes for 256 indices) and a work buffer per
// span grouped at once (under 10 MiB for a whole span).
TEST(SideBySide, EncodingsTakeWhatTheySayAtMost) {
    for (const std::size_t samples : {std::size_t{1000}, wv5a_grouping_span * 5 / 2 + 3}) {
        const std::vector<std::int16_t> pcm = noise(samples);
        std::vector<std::uint8_t> wv3;
        ASSERT_TRUE(encode_wv3(pcm.data(), samples, 1, 22050, 2, wv3_search::per_half, wv3));
        const std::uint64_t blocks = (samples + 139) / 140;
        EXPECT_EQ(wv3.capacity(), 38 + 72 * blocks);
        EXPECT_EQ(wv3_entry_size(samples), 38 + 72 * blocks);
        for (const unsigned threads : {1u, 2u, 8u}) {
            counted_buffers::reset(0);
            std::vector<std::uint8_t> wv5a;
            ASSERT_TRUE(encode_wv5a(pcm.data(), samples, 1, 22050, wv5a, threads, &counted));
            const std::uint64_t taken =
                static_cast<std::uint64_t>(counted_buffers::most) + wv5a.capacity();
            const std::uint64_t said = wv5a_encoding_bytes(samples, threads);
            EXPECT_LE(taken, said) << samples << " samples, " << threads << " threads";
            const std::uint64_t spans = (samples + wv5a_grouping_span - 1) / wv5a_grouping_span;
            const std::uint64_t at_once = std::min<std::uint64_t>(spans, threads);
            const std::uint64_t stream = samples / 256 * 257 + (samples % 256 + 2);
            EXPECT_LE(said, samples + 18 + stream + at_once * (10u << 20))
                << samples << " samples, " << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace tavrel
