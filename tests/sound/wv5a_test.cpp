#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/wv5a_delta_table.h"
#include "support/decoder_model.h"
#include "wv5a_entries.h"

namespace {

using tavrel::testkit::bytes;
using tavrel::testkit::wv5a_entry;
using samples = std::vector<std::int16_t>;

struct decoded {
    bool accepted = false;
    samples pcm;
    tavrel::wav_header header{};
};

// Decodes through the dispatch with a zeroed record, as the walk does, and
// checks the record's contract on either outcome. The bytes are copied to a
// buffer of exactly their size, so AddressSanitizer sees any read past it.
decoded decode(const bytes& entry_bytes) {
    const auto input = std::make_unique<std::uint8_t[]>(entry_bytes.size());
    std::copy(entry_bytes.begin(), entry_bytes.end(), input.get());
    tavrel::sound_entry entry{};
    entry.input = input.get();
    entry.input_size = static_cast<std::uint32_t>(entry_bytes.size());
    decoded result;
    result.accepted = tavrel::decode_entry(&entry);
    EXPECT_EQ(entry.input, input.get());
    EXPECT_EQ(entry.input_size, entry_bytes.size());
    if (result.accepted) {
        EXPECT_NE(entry.pcm, nullptr);
        result.pcm.assign(entry.pcm, entry.pcm + entry.pcm_size / 2);
        result.header = entry.header;
        tavrel::release_pcm(&entry);
    } else {
        EXPECT_EQ(entry.pcm, nullptr);
        EXPECT_EQ(entry.pcm_size, 0u);
    }
    return result;
}

bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bytes repeated(const bytes& unit, std::size_t times) {
    bytes out;
    for (std::size_t i = 0; i < times; ++i) {
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// n samples first, first + step, ... wrapped to 16 bits.
samples ramp(int first, int step, std::size_t n) {
    samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int16_t>(first + static_cast<int>(i) * step);
    }
    return s;
}

// ---------------------------------------------------------------------------
// The delta table: spot values the format fixes (the static_asserts in the
// header hold the mirror rule).

TEST(Wv5aDeltaTable, HoldsTheFixedValues) {
    const std::vector<std::pair<int, int>> spots = {
        {0, 0},    {1, 1},     {6, 7},       {15, 22},      {16, 25},     {47, 244},    {48, 260},
        {63, 667}, {79, 1782}, {95, 4715},   {111, 12437},  {126, 30842}, {127, 32767}, {128, 0},
        {129, -1}, {134, -7},  {200, -1161}, {254, -30842}, {255, -32767}};
    for (const auto& [index, delta] : spots) {
        EXPECT_EQ(tavrel::wv5a_delta_table[static_cast<std::size_t>(index)], delta) << index;
    }
    for (std::size_t i = 1; i < 128; ++i) {
        EXPECT_LT(tavrel::wv5a_delta_table[i - 1], tavrel::wv5a_delta_table[i]) << i;
    }
}

// Every entry against the plain model's own copy, written out separately from
// the format's list: a single wrong delta shows here, while most streams
// would never select it.
TEST(Wv5aDeltaTable, EveryEntryMatchesTheModelsCopy) {
    for (std::size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(tavrel::wv5a_delta_table[i], model_wv5a_delta(static_cast<std::uint8_t>(i)))
            << "entry " << i;
    }
}

// ---------------------------------------------------------------------------
// Streams: (channels, frame_count, code_count, stream) -> accepted? samples.

struct stream_case {
    std::string name;
    std::uint16_t channels;
    std::uint32_t frame_count;
    std::int32_t code_count;
    bytes stream;
    bool accepted;
    samples expected;
};

void PrintTo(const stream_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv5aStreams : public testing::TestWithParam<stream_case> {};

TEST_P(Wv5aStreams, DecodesOrRefuses) {
    const stream_case& c = GetParam();
    const decoded d = decode(wv5a_entry(c.channels, 22050, c.frame_count, c.code_count, c.stream));
    ASSERT_EQ(d.accepted, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(d.pcm, c.expected);
    }
}

const bytes first_example = {0x00, 0x03, 0x01, 0x02, 0x03};  // samples 1, 3, 6

// 65,535 samples counting up from 1 through the wrap to -1.
const samples count_through_wrap = ramp(1, 1, 65535);

const std::vector<stream_case> stream_cases = {
    // Every kind of run code.
    {"Code0Count3", 1, 3, 1, first_example, true, {1, 3, 6}},
    {"Code0Count0IsOneSample", 1, 1, 1, {0x00, 0x00, 0x05}, true, {5}},
    {"Code0Count1", 1, 1, 1, {0x00, 0x01, 0x05}, true, {5}},
    {"Code0Count255", 1, 255, 1, cat({0x00, 0xFF}, bytes(255, 0x02)), true, ramp(2, 2, 255)},
    {"Code1Is256Literals", 1, 256, 1, cat({0x01}, bytes(256, 0x01)), true, ramp(1, 1, 256)},
    {"Code2RepeatsTwice", 1, 2, 1, {0x02, 0x03}, true, {3, 6}},
    {"Code3Count0IsOneSample", 1, 1, 1, {0x03, 0x00, 0x00, 0x05}, true, {5}},
    {"Code3Count1", 1, 1, 1, {0x03, 0x01, 0x00, 0x05}, true, {5}},
    {"Code3CountLowByteFirst", 1, 258, 1, {0x03, 0x02, 0x01, 0x01}, true, ramp(1, 1, 258)},
    {"Code3Count65535Wraps", 1, 65535, 1, {0x03, 0xFF, 0xFF, 0x01}, true, count_through_wrap},
    {"Code4", 1, 4, 1, {0x04, 0x06}, true, {7, 14, 21, 28}},
    {"Code200", 1, 200, 1, {0xC8, 0x81}, true, ramp(-1, -1, 200)},
    {"Code255", 1, 255, 1, {0xFF, 0x01}, true, ramp(1, 1, 255)},
    {"RunsFollowEachOther",
     1,
     6,
     3,
     {0x02, 0x01, 0x00, 0x01, 0x05, 0x03, 0x03, 0x00, 0x81},
     true,
     {1, 2, 7, 6, 5, 4}},

    // The table's zero at 128, its negative half, 16-bit wrap both ways.
    {"Index128IsZero", 1, 2, 1, {0x00, 0x02, 0x80, 0x00}, true, {0, 0}},
    {"NegativeHalf", 1, 3, 1, {0x00, 0x03, 0x81, 0x8F, 0xFF}, true, {-1, -23, 32746}},
    {"WrapUpward", 1, 3, 1, {0x03, 0x03, 0x00, 0x7F}, true, {32767, -2, 32765}},
    {"WrapDownward", 1, 2, 1, {0x02, 0xFF}, true, {-32767, 2}},

    // Two-channel mode: left at even positions, right at odd ones, carried
    // across runs.
    {"StereoRepeat", 2, 2, 1, {0x04, 0x05}, true, {5, 5, 10, 10}},
    {"StereoRepeatStartsOnRight",
     2,
     3,
     3,
     cat(first_example, {0x02, 0x0A, 0x00, 0x00, 0x82}),
     true,
     {1, 2, 4, 15, 17, 13}},
    {"StereoOddRepeatThenLiteral",
     2,
     3,
     2,
     {0x03, 0x03, 0x00, 0x01, 0x00, 0x03, 0x05, 0x06, 0x01},
     true,
     {1, 1, 2, 6, 9, 7}},
    {"StereoOddLiteralsKeepParity",
     2,
     2,
     4,
     {0x00, 0x01, 0x01, 0x00, 0x01, 0x02, 0x00, 0x01, 0x03, 0x00, 0x01, 0x04},
     true,
     {1, 2, 4, 6}},
    {"ThreeChannelsAlternateTwo", 3, 2, 1, {0x06, 0x01}, true, {1, 1, 2, 2, 3, 3}},
    {"ZeroChannelsAlternateTwoButHoldNothing", 0, 5, 1, {0x02, 0x01}, false, {}},

    // Header-only entries and code counts that mean no runs.
    {"HeaderOnly", 1, 0, 0, {}, true, {}},
    {"HeaderOnlyNegativeCodeCount", 1, 0, -1, {}, true, {}},
    {"HeaderOnlyMostNegativeCodeCount", 2, 0, INT32_MIN, {}, true, {}},
    {"ZeroChannelsHeaderOnly", 0, 1000, 0, {}, true, {}},
    {"NoRunsButFramesClaimed", 1, 1, 0, {}, false, {}},
    {"NoRunsButBytesPresent", 1, 0, 0, {0x00}, false, {}},
    {"NegativeCodeCountWithBytes", 1, 1, -1, {0x00, 0x00, 0x01}, false, {}},

    // Refusals.
    {"BytesLeftOver", 1, 3, 1, cat(first_example, {0x00}), false, {}},
    {"TooManyRunsClaimed", 1, 3, 2, first_example, false, {}},
    {"LiteralOverflowsBuffer", 1, 2, 1, first_example, false, {}},
    {"LiteralCount0NoRoom", 1, 0, 1, {0x00, 0x00, 0x05}, false, {}},
    {"RepeatOverflowsBuffer", 1, 65534, 1, {0x03, 0xFF, 0xFF, 0x01}, false, {}},
    {"StereoRepeatOverflowsByOne", 2, 2, 2, {0x02, 0x01, 0x03, 0x03, 0x00, 0x01}, false, {}},
    {"BufferNotFilled", 1, 4, 1, first_example, false, {}},
    {"CutInLiteralIndices", 1, 3, 1, {0x00, 0x03, 0x01, 0x02}, false, {}},
    {"CutBeforeCode1Indices", 1, 258, 2, cat({0x02, 0x01, 0x01}, bytes(255, 0x01)), false, {}},
    {"CutBeforeCountByte", 1, 2, 2, {0x00, 0x01, 0x05, 0x00}, false, {}},
    {"CutInCode3Count", 1, 2, 2, {0x00, 0x01, 0x05, 0x03, 0x00}, false, {}},
    {"CutBeforeCode3Index", 1, 1, 1, {0x03, 0x01, 0x00}, false, {}},
    {"CutBeforeRepeatIndex", 1, 3, 2, {0x00, 0x01, 0x01, 0x02}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Wv5aStreams, testing::ValuesIn(stream_cases),
                         [](const testing::TestParamInfo<stream_case>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Output sizes that the 32-bit WAV sizes cannot hold, and claims that the
// stream can never fill, are refused before any buffer is obtained.

struct size_case {
    std::string name;
    std::uint16_t channels;
    std::uint32_t frame_count;
    std::int32_t code_count;
    bytes stream;
};

void PrintTo(const size_case& c, std::ostream* os) {
    *os << c.name;
}

// A buffer source that refuses every request and keeps the largest size it
// was asked for: a decoder that asks at all has not refused the claim first.
std::size_t largest_request = 0;

void* refuse_and_note(std::size_t size) {
    largest_request = std::max(largest_request, size);
    return nullptr;
}

void release_nothing(void*) {}

constexpr tavrel::buffer_source noting_source{refuse_and_note, release_nothing};

// Decodes `entry_bytes` from that source, which must end refused: the largest
// buffer the decoder asked for.
std::size_t largest_request_of(const bytes& entry_bytes) {
    largest_request = 0;
    tavrel::sound_entry entry{};
    entry.input = entry_bytes.data();
    entry.input_size = static_cast<std::uint32_t>(entry_bytes.size());
    entry.buffers = &noting_source;
    EXPECT_FALSE(tavrel::decode_entry(&entry));
    return largest_request;
}

class Wv5aOversized : public testing::TestWithParam<size_case> {};

TEST_P(Wv5aOversized, IsRefused) {
    const size_case& c = GetParam();
    const bytes entry_bytes = wv5a_entry(c.channels, 22050, c.frame_count, c.code_count, c.stream);
    EXPECT_FALSE(decode(entry_bytes).accepted);
    EXPECT_EQ(largest_request_of(entry_bytes), 0u)
        << "a buffer was asked for before the claim was refused";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wv5aOversized,
    testing::Values(
        // pcm_size is exactly 2^32 here, which would wrap to an empty sound.
        size_case{"MonoTwoTo31FramesHeaderOnly", 1, 0x80000000u, 0, {}},
        size_case{"StereoTwoTo30FramesHeaderOnly", 2, 0x40000000u, 0, {}},
        size_case{"Channels256HeaderOnly", 256, 0x00800000u, 0, {}},
        // Runs that would give exactly 2^31 samples: 32,768 of 65,535 and one
        // of 32,768. Only the size limit refuses this one.
        size_case{"MonoTwoTo31FramesFullStream", 1, 0x80000000u, 32769,
                  cat(repeated({0x03, 0xFF, 0xFF, 0x01}, 32768), {0x03, 0x00, 0x80, 0x01})},
        // pcm_size + 36 is 2^32: one byte too many for riff_size.
        size_case{"RiffSizeOneOver", 1, 0x7FFFFFEEu, 1, {0x03, 0xFF, 0xFF, 0x01}},
        // The same, and pcm_size + 36 wrapping to 34, from streams that give
        // every sample: 32,768 runs of 65,535 and one of the rest. pcm_size
        // itself fits 32 bits, so only riff_size refuses these.
        size_case{"RiffSizeOneOverFullStream", 1, 0x7FFFFFEEu, 32769,
                  cat(repeated({0x03, 0xFF, 0xFF, 0x01}, 32768), {0x03, 0xEE, 0x7F, 0x01})},
        size_case{"RiffSizeWrapsFullStream", 1, 0x7FFFFFFFu, 32769,
                  cat(repeated({0x03, 0xFF, 0xFF, 0x01}, 32768), {0x03, 0xFF, 0x7F, 0x01})},
        size_case{"StereoRiffSizeOneOverFullStream", 2, 0x3FFFFFF7u, 32769,
                  cat(repeated({0x03, 0xFF, 0xFF, 0x01}, 32768), {0x03, 0xEE, 0x7F, 0x01})},
        size_case{"WidestProduct", 65535, 0xFFFFFFFFu, 1, {0x03, 0xFF, 0xFF, 0x01}},
        // Fits the header, but four stream bytes give at most 65,535 samples.
        size_case{"TinyEntryHugeFrameCount", 1, 0x7FFFFFEDu, 1, {0x03, 0xFF, 0xFF, 0x01}},
        // Almost 4 GiB from 100,000 bytes of 50,000 runs: the runs could give
        // 3.3 G samples, but no stream byte gives more than 16,384 of them.
        size_case{"AlmostFourGibibytesFromTooFewBytes", 1, 0x7FFFFFEDu, 50000, bytes(100000, 0x02)},
        // One run of any length cannot give more than 65,535 samples, however
        // many bytes follow it.
        size_case{"AlmostFourGibibytesFromOneRun", 1, 0x7FFFFFEDu, 1, bytes(200000, 0x01)},
        size_case{"StereoAlmostFourGibibytesFromOneRun", 2, 0x3FFFFFF6u, 1, bytes(200000, 0x01)},
        size_case{"OneRunClaimsTooMuch", 1, 65536, 1, bytes(300, 0x01)},
        size_case{"MoreRunsThanSamples", 1, 1, 2, {0x00, 0x00, 0x01, 0x00, 0x00, 0x01}},
        // Every run takes two bytes at least: three runs cannot lie in five.
        size_case{"MoreRunsThanTheBytesHold", 1, 3, 3, {0x02, 0x01, 0x00, 0x00, 0x01}}),
    [](const testing::TestParamInfo<size_case>& info) { return info.param.name; });

// The largest sounds whose riff_size fits (2^32 - 2 for mono, 2^32 - 4 for
// stereo), from streams that give every sample: the decoder asks for the
// buffer (which is refused here).
TEST(Wv5aOversized, TheLargestSoundsAskForTheirBuffer) {
    for (const std::uint32_t channels : {1u, 2u}) {
        const std::uint64_t pcm_size = (0xFFFFFFFFu - 36) / (2 * channels) * (2 * channels);
        const std::uint64_t last_run = pcm_size / 2 - std::uint64_t{32768} * 65535;
        const bytes entry_bytes =
            wv5a_entry(static_cast<std::uint16_t>(channels), 22050,
                       static_cast<std::uint32_t>(pcm_size / 2 / channels), 32769,
                       cat(repeated({0x03, 0xFF, 0xFF, 0x01}, 32768),
                           {0x03, static_cast<std::uint8_t>(last_run),
                            static_cast<std::uint8_t>(last_run >> 8), 0x01}));
        EXPECT_EQ(largest_request_of(entry_bytes), pcm_size) << channels << " channels";
    }
}

TEST(Wv5aHeader, ShortEntryIsRefused) {
    bytes entry = wv5a_entry(1, 22050, 0, 0, {});
    entry.pop_back();
    ASSERT_EQ(entry.size(), 17u);
    EXPECT_FALSE(decode(entry).accepted);
    EXPECT_TRUE(decode(wv5a_entry(1, 22050, 0, 0, {})).accepted);
}

// ---------------------------------------------------------------------------
// WAV header fields: taken from the sound header, block_align worked out in 16
// bits and avg_bytes_per_sec in 32.

struct header_case {
    std::string name;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint32_t frame_count;
    std::int32_t code_count;
    bytes stream;
    std::uint16_t block_align;
    std::uint32_t avg_bytes_per_sec;
    std::uint32_t pcm_size;
};

void PrintTo(const header_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv5aWavHeader : public testing::TestWithParam<header_case> {};

TEST_P(Wv5aWavHeader, FieldsFollowTheSoundHeader) {
    const header_case& c = GetParam();
    const decoded d =
        decode(wv5a_entry(c.channels, c.sample_rate, c.frame_count, c.code_count, c.stream));
    ASSERT_TRUE(d.accepted);
    const std::uint8_t* h = d.header.bytes.data();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h), 4), "RIFF");
    EXPECT_EQ(tavrel::read_u32le(h + 4), c.pcm_size + 36);
    EXPECT_EQ(tavrel::read_u16le(h + 20), 1);
    EXPECT_EQ(tavrel::read_u16le(h + 22), c.channels);
    EXPECT_EQ(tavrel::read_u32le(h + 24), c.sample_rate);
    EXPECT_EQ(tavrel::read_u32le(h + 28), c.avg_bytes_per_sec);
    EXPECT_EQ(tavrel::read_u16le(h + 32), c.block_align);
    EXPECT_EQ(tavrel::read_u16le(h + 34), 16);
    EXPECT_EQ(tavrel::read_u32le(h + 40), c.pcm_size);
    EXPECT_EQ(d.pcm.size() * 2, c.pcm_size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Wv5aWavHeader,
    testing::Values(header_case{"Mono22050", 1, 22050, 3, 1, first_example, 2, 44100, 6},
                    header_case{"Stereo44100", 2, 44100, 2, 1, {0x04, 0x05}, 4, 176400, 8},
                    header_case{"ThreeChannels", 3, 22050, 2, 1, {0x06, 0x01}, 6, 132300, 12},
                    header_case{"ZeroChannels", 0, 22050, 7, 0, {}, 0, 0, 0},
                    header_case{"HeaderOnly", 1, 8000, 0, 0, {}, 2, 16000, 0},
                    header_case{
                        "BlockAlignWraps", 65535, 48000, 0, 0, {}, 65534, 65534u * 48000u, 0},
                    // 65,534 x 100,000 = 6,553,400,000, kept modulo 2^32.
                    header_case{"AvgBytesWraps", 65535, 100000, 0, 0, {}, 65534, 2258432704u, 0}),
    [](const testing::TestParamInfo<header_case>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Dispatch: "WV5A" entries reach this decoder, and its refusal is final.

TEST(Wv5aDispatch, RoutesByMagic) {
    const bytes good = wv5a_entry(1, 22050, 3, 1, first_example);
    tavrel::sound_entry entry{};
    entry.input = good.data();
    entry.input_size = static_cast<std::uint32_t>(good.size());
    ASSERT_TRUE(tavrel::decode_wv5a(&entry));
    const samples direct(entry.pcm, entry.pcm + entry.pcm_size / 2);
    tavrel::release_pcm(&entry);
    EXPECT_EQ(decode(good).pcm, direct);
    EXPECT_EQ(direct, (samples{1, 3, 6}));

    // Same stream under another magic is not a WV5A sound.
    bytes renamed = good;
    renamed[3] = 'B';
    EXPECT_FALSE(decode(renamed).accepted);
    EXPECT_FALSE(decode(cat(good, {0x00})).accepted);
}

// ---------------------------------------------------------------------------
// Random streams against a plain per-sample decoder, to catch faults in the
// pairwise two-channel loops and the per-run bounds: odd-length runs of every
// kind, in mono, stereo and three channels, and the same streams damaged.

struct reference_result {
    bool accepted;
    samples pcm;
};

// The plain one-sample-at-a-time model's verdict on the same entry.
reference_result reference_decode(std::uint16_t channels, std::uint32_t frame_count,
                                  std::int32_t code_count, const bytes& stream) {
    const bytes entry = wv5a_entry(channels, 22050, frame_count, code_count, stream);
    const std::optional<model_samples> pcm = model_decode(entry.data(), entry.size());
    return pcm ? reference_result{true, *pcm} : reference_result{false, {}};
}

// A random well-formed stream of `runs` runs of every kind, padded with
// one-sample literals to whole frames; returns the runs actually written.
std::int32_t random_stream(std::mt19937& rng, std::uint16_t channels, int runs, bytes& stream,
                           std::size_t& produced) {
    const auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    const auto index = [&] { return static_cast<std::uint8_t>(pick(0, 255)); };
    std::int32_t written = 0;
    for (; written < runs; ++written) {
        const int kind = pick(0, 5);
        if (kind == 0) {
            const int n = pick(0, 255);
            stream.push_back(0);
            stream.push_back(static_cast<std::uint8_t>(n));
            for (int i = 0; i < std::max(n, 1); ++i) {
                stream.push_back(index());
            }
            produced += static_cast<std::size_t>(std::max(n, 1));
        } else if (kind == 1) {
            stream.push_back(1);
            for (int i = 0; i < 256; ++i) {
                stream.push_back(index());
            }
            produced += 256;
        } else if (kind == 2) {
            const int n = pick(0, 7) == 0 ? pick(0, 65535) : pick(0, 9);
            stream.insert(stream.end(), {3, static_cast<std::uint8_t>(n),
                                         static_cast<std::uint8_t>(n >> 8), index()});
            produced += static_cast<std::size_t>(std::max(n, 1));
        } else {
            const int code = pick(0, 1) == 0 ? 2 : pick(4, 255);
            stream.push_back(static_cast<std::uint8_t>(code));
            stream.push_back(index());
            produced += static_cast<std::size_t>(code);
        }
    }
    for (; produced % channels != 0; ++produced, ++written) {
        stream.insert(stream.end(), {0, 0, index()});
    }
    return written;
}

TEST(Wv5aRandomStreams, MatchAPlainDecoder) {
    std::mt19937 rng(20240604);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint16_t channels = static_cast<std::uint16_t>(trial % 3 + 1);
        bytes stream;
        std::size_t produced = 0;
        const std::int32_t runs = random_stream(
            rng, channels, std::uniform_int_distribution<int>(1, 40)(rng), stream, produced);
        const auto frames = static_cast<std::uint32_t>(produced / channels);
        ASSERT_TRUE(reference_decode(channels, frames, runs, stream).accepted);

        bytes cut = stream;
        cut.pop_back();
        const bytes extra = cat(stream, {0x00});
        const struct {
            const char* damage;
            std::uint32_t frames;
            std::int32_t runs;
            const bytes& stream;
        } variants[] = {{"none", frames, runs, stream},
                        {"one frame fewer", frames - 1, runs, stream},
                        {"one frame more", frames + 1, runs, stream},
                        {"one run fewer", frames, runs - 1, stream},
                        {"one run more", frames, runs + 1, stream},
                        {"last byte cut", frames, runs, cut},
                        {"byte left over", frames, runs, extra}};
        for (const auto& v : variants) {
            const reference_result want = reference_decode(channels, v.frames, v.runs, v.stream);
            const decoded got = decode(wv5a_entry(channels, 22050, v.frames, v.runs, v.stream));
            ASSERT_EQ(got.accepted, want.accepted) << "trial " << trial << ", " << v.damage;
            ASSERT_EQ(got.pcm, want.pcm) << "trial " << trial << ", " << v.damage;
        }
    }
}

}  // namespace
