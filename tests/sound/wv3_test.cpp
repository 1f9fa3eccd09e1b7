// The WV3.0 decoder: exact samples for hand-made blocks, recognition, the
// refusals that come before any buffer and the WAV header it fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "support/decoder_model.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

using testkit::bytes;
using testkit::wv3_entry;

constexpr std::size_t block_size = 72;

// A set of bytes in a block: `count` bytes from `offset` take `value`.
struct block_edit {
    std::size_t offset;
    std::size_t count;
    std::uint8_t value;
};

block_edit control(int half, std::uint8_t value) {
    return {static_cast<std::size_t>(half), 1, value};
}
block_edit code(int half, std::size_t index, std::uint8_t value) {
    return {2 + 35 * static_cast<std::size_t>(half) + index, 1, value};
}
block_edit all_codes(int half, std::uint8_t value) {
    return {2 + 35 * static_cast<std::size_t>(half), 35, value};
}

bytes make_blocks(const std::vector<std::vector<block_edit>>& blocks) {
    bytes out(blocks.size() * block_size, 0);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (const block_edit& e : blocks[b]) {
            for (std::size_t i = 0; i < e.count; ++i) {
                out[b * block_size + e.offset + i] = e.value;
            }
        }
    }
    return out;
}

// Owns the decoded buffer so a failing assertion still releases it.
struct decoded {
    sound_entry entry{};
    bool ok = false;

    explicit decoded(const bytes& input) : decoded(input.data(), input.size()) {}
    decoded(const std::uint8_t* input, std::size_t size) {
        entry.input = input;
        entry.input_size = static_cast<std::uint32_t>(size);
        ok = decode_entry(&entry);
    }
    decoded(const decoded&) = delete;
    decoded& operator=(const decoded&) = delete;
    ~decoded() { release_pcm(&entry); }

    std::vector<std::int16_t> samples() const {
        return {entry.pcm, entry.pcm + entry.pcm_size / 2};
    }
    std::uint32_t u32_at(std::size_t offset) const {
        return read_u32le(entry.header.bytes.data() + offset);
    }
    std::uint16_t u16_at(std::size_t offset) const {
        return read_u16le(entry.header.bytes.data() + offset);
    }
};

// ---------------------------------------------------------------------------
// Samples

struct expected_run {
    std::size_t first;  // sample position of values[0], from the start of pcm
    std::vector<std::int16_t> values;
};

struct sample_case {
    std::string name;
    std::uint16_t channels;
    std::vector<std::vector<block_edit>> blocks;  // bytes not named are 0
    std::vector<expected_run> expected;
};

void PrintTo(const sample_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv3Samples : public ::testing::TestWithParam<sample_case> {};

TEST_P(Wv3Samples, DecodeToExpectedValues) {
    const sample_case& c = GetParam();
    const bytes entry = wv3_entry(c.channels, static_cast<std::uint16_t>(2 * c.channels), 22050,
                                  make_blocks(c.blocks));
    const decoded d(entry);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.entry.pcm_size, 280 * c.blocks.size());
    const std::vector<std::int16_t> pcm = d.samples();
    for (const expected_run& run : c.expected) {
        ASSERT_LE(run.first + run.values.size(), pcm.size());
        const std::vector<std::int16_t> got(
            pcm.begin() + static_cast<std::ptrdiff_t>(run.first),
            pcm.begin() + static_cast<std::ptrdiff_t>(run.first + run.values.size()));
        EXPECT_EQ(got, run.values) << "samples from position " << run.first;
    }
}

const std::vector<std::int16_t> zeros_140(140, 0);
const std::vector<std::int16_t> minus_one_70(70, -1);

INSTANTIATE_TEST_SUITE_P(
    Wv3, Wv3Samples,
    ::testing::Values(
        sample_case{"ZeroBlockMono", 1, {{}}, {{0, zeros_140}}},
        sample_case{"ZeroBlockStereo", 2, {{}}, {{0, zeros_140}}},
        // Nibble order: low nibble first. 32,768 is stored as its low 16 bits.
        sample_case{
            "Shift15Filter0", 1, {{control(0, 0x0F), code(0, 0, 0x01)}}, {{0, {-32768, 0}}}},
        // The extreme codes at the largest shift: 7 << 15 = 229,376 and
        // -8 << 15 = -262,144, stored as their low 16 bits.
        sample_case{
            "Shift15ExtremeCodes", 1, {{control(0, 0x0F), code(0, 0, 0x87)}}, {{0, {-32768, 0}}}},
        // The history keeps 32,768, not the stored -32,768.
        sample_case{"HistoryKeeps32Bits",
                    1,
                    {{control(0, 0x1F), code(0, 0, 0x01)}},
                    {{0, {-32768, 30720, 28800, 27000}}}},
        // floor(-240 / 256) is -1 for the rest of the half, not 0.
        sample_case{"NegativePredictionFloors",
                    1,
                    {{control(0, 0x10), code(0, 0, 0x0F)}},
                    {{0, minus_one_70}, {70, {0}}}},
        sample_case{"TruncateTo16Bits32768And57344",
                    1,
                    {{control(0, 0x0D), code(0, 0, 0x74)}},
                    {{0, {-32768, -8192}}}},
        sample_case{
            "TruncateTo16BitsMinus65536", 1, {{control(0, 0x0D), code(0, 0, 0x88)}}, {{0, {0, 0}}}},
        sample_case{"TruncateTo16BitsMinus32768",
                    1,
                    {{control(0, 0x0C), code(0, 0, 0x88)}},
                    {{0, {-32768, -32768}}}},
        sample_case{
            "Filter2", 1, {{control(0, 0x20), code(0, 0, 0x21)}}, {{0, {1, 2, 0, -1, -1, -1}}}},
        // (5*192 + 7*-56) = 568 -> 2; (0*192 + 2*-56) = -112 -> -1.
        sample_case{
            "Filter3", 1, {{control(0, 0x30), code(0, 0, 0x07)}}, {{0, {7, 5, 2, 0, -1, -1, -1}}}},
        // Shift 2: the first code 1 gives 4; (-1*320) = -320 -> -2 at the end.
        sample_case{"Filter4",
                    1,
                    {{control(0, 0x42), code(0, 0, 0x01)}},
                    {{0, {4, 5, 4, 3, 2, 1, 0, -1, -2}}}},
        // (-2*460 + -1*-208) = -712 -> -3.
        sample_case{
            "Filter5", 1, {{control(0, 0x50), code(0, 0, 0x01)}}, {{0, {1, 1, 0, -1, -2, -3, -4}}}},
        sample_case{"Filter6Shift4",
                    1,
                    {{control(0, 0x64), all_codes(0, 0x77)}},
                    {{0, {112, 283, 449, 556, 577, 517}}}},
        // Sample 10: the weighted sum 2,191,511,952 wraps to -2,103,455,344.
        sample_case{"Filter7WeightedSumWraps",
                    1,
                    {{control(0, 0x7F), control(1, 0x7F), all_codes(0, 0x77), all_codes(1, 0x77)}},
                    {{0,
                      {-32768, 11264, -25632, 22499, -8858, -23643, 8290, -13232, 10012, -17662,
                       8145, -684}}}},
        // Each channel with its own filter and shift, all nibbles non-zero.
        sample_case{
            "StereoChannelsKeepTheirOwnFilters",
            2,
            {{control(0, 0x64), all_codes(0, 0x77), control(1, 0x7F), all_codes(1, 0x77)}},
            {{0, {112, -32768, 283, 11264, 449, -25632, 556, 22499, 577, -8858, 517, -23643}}}},
        sample_case{"StereoInterleavesLeftFirst",
                    2,
                    {{code(0, 0, 0x21), code(1, 0, 0x43)}},
                    {{0, {1, 3, 2, 4}}}},
        sample_case{"MonoHalvesInTimeOrder",
                    1,
                    {{code(0, 0, 0x21), code(1, 0, 0x43)}},
                    {{0, {1, 2, 0}}, {70, {3, 4, 0}}}},
        // Half 1's own filter runs on the history half 0 left.
        sample_case{"MonoHistoryRunsIntoHalf1",
                    1,
                    {{control(0, 0x00), code(0, 34, 0x70), control(1, 0x10)}},
                    {{68, {0, 7, 6, 5, 4, 3}}}},
        // Same bytes in stereo: the right channel starts from its own zeros.
        sample_case{"StereoRightHasItsOwnHistory",
                    2,
                    {{control(0, 0x00), code(0, 34, 0x70), control(1, 0x10)}},
                    {{0, {0, 0, 0, 0}}, {136, {0, 0, 7, 0}}}},
        sample_case{"MonoHistoryRunsIntoNextBlock",
                    1,
                    {{code(1, 34, 0x70)}, {control(0, 0x10)}},
                    {{139, {7, 6, 5, 4, 3}}}},
        // Each channel carries its own history into the next block.
        sample_case{"StereoHistoriesRunIntoNextBlock",
                    2,
                    {{code(0, 34, 0x70), code(1, 34, 0x30)}, {control(0, 0x10), control(1, 0x10)}},
                    {{138, {7, 3, 6, 2, 5, 1, 4, 0}}}}),
    [](const ::testing::TestParamInfo<sample_case>& info) { return info.param.name; });

// Under filter 0 a code is its own sample: shift s scales 1 and -8 by 2^s.
TEST(Wv3, EveryShiftScalesByItsPower) {
    for (std::uint8_t s = 0; s < 16; ++s) {
        const decoded d(wv3_entry(1, 2, 22050, make_blocks({{control(0, s), code(0, 0, 0x81)}})));
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.entry.pcm[0], static_cast<std::int16_t>(1 << s)) << "shift " << int{s};
        EXPECT_EQ(d.entry.pcm[1], static_cast<std::int16_t>(-8 * (1 << s))) << "shift " << int{s};
    }
}

// Pseudo-random bytes with every filter and shift: each channel of a stereo
// block decodes like the first half of a mono block that holds its half, both
// starting from zero histories. This covers every sample position of the
// stereo path against the mono one.
TEST(Wv3, StereoChannelsMatchMonoFirstHalves) {
    std::uint32_t seed = 12345;
    const auto next_byte = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    for (int round = 0; round < 64; ++round) {
        bytes block(block_size);
        for (std::uint8_t& b : block) {
            b = next_byte();
        }
        block[0] &= 0x7F;
        block[1] &= 0x7F;
        bytes swapped = block;
        swapped[0] = block[1];
        std::copy(block.begin() + 37, block.end(), swapped.begin() + 2);

        const decoded stereo(wv3_entry(2, 4, 22050, block));
        const decoded left(wv3_entry(1, 2, 22050, block));
        const decoded right(wv3_entry(1, 2, 22050, swapped));
        ASSERT_TRUE(stereo.ok && left.ok && right.ok);
        for (std::size_t k = 0; k < 70; ++k) {
            ASSERT_EQ(stereo.entry.pcm[2 * k], left.entry.pcm[k])
                << "round " << round << " frame " << k;
            ASSERT_EQ(stereo.entry.pcm[2 * k + 1], right.entry.pcm[k])
                << "round " << round << " frame " << k;
        }
    }
}

// Every filter under every shift, in mono and stereo, against the plain
// model: mono decodes each filter in a loop of its own, so each needs its
// own check. Within one sound the filters also change from half to half (all
// 64 left/right pairs in stereo), so the history passes between loops.
struct filter_sweep_case {
    std::string name;
    std::uint16_t channels;
    bool wrap_lead_in;  // the sound begins with wrapping_lead_in()
    bool random_codes;  // otherwise every code byte is 0x77 or 0x88
};

void PrintTo(const filter_sweep_case& c, std::ostream* os) {
    *os << c.name;
}

// One block that leaves each history on a wrapped weighted sum: filter 7,
// shift 15, zero codes and then the eleven codes 7 of Filter7WeightedSumWraps,
// whose last sum wraps past 2^31. The history then holds about -2^23 and
// +2^23, so the first sum of the next half wraps under every filter from 4
// to 7 (under filters 0 to 3 no sum can wrap: a decoded value stays within
// 2^23 + 2^18 in magnitude). In mono, half 0 is silence under filter 0 and
// leaves a zero history for half 1 to wrap from.
std::vector<block_edit> wrapping_lead_in(std::uint16_t channels) {
    std::vector<block_edit> block;
    for (int half = channels == 1 ? 1 : 0; half < 2; ++half) {
        block.push_back(control(half, 0x7F));
        block.push_back(code(half, 29, 0x70));
        block.push_back({2 + 35 * static_cast<std::size_t>(half) + 30, 5, 0x77});
    }
    return block;
}

class Wv3FilterSweep : public ::testing::TestWithParam<filter_sweep_case> {};

TEST_P(Wv3FilterSweep, EveryFilterAndShiftMatchesTheModel) {
    const filter_sweep_case& c = GetParam();
    std::uint32_t seed = 99;
    const auto next_byte = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    };
    for (std::uint8_t filter = 0; filter < 8; ++filter) {
        for (std::uint8_t shift = 0; shift < 16; ++shift) {
            std::vector<std::vector<block_edit>> edits;
            if (c.wrap_lead_in) {
                edits.push_back(wrapping_lead_in(c.channels));
            }
            // Half 0 keeps the filter and shift under test; half 1 walks
            // through the other filters and shifts.
            for (std::uint8_t k = 0; k < 8; ++k) {
                const auto other =
                    static_cast<std::uint8_t>((filter + k) % 8 << 4 | (shift + k) % 16);
                std::vector<block_edit> block = {
                    control(0, static_cast<std::uint8_t>(filter << 4 | shift)), control(1, other)};
                for (int half = 0; half < 2; ++half) {
                    for (std::size_t i = 0; i < 35; ++i) {
                        const std::uint8_t fixed = (i + k + half) % 3 == 0 ? 0x88 : 0x77;
                        block.push_back(code(half, i, c.random_codes ? next_byte() : fixed));
                    }
                }
                edits.push_back(block);
            }
            const bytes entry = wv3_entry(c.channels, 2, 22050, make_blocks(edits));
            const decoded d(entry);
            const std::optional<model_samples> expected = model_decode(entry.data(), entry.size());
            ASSERT_TRUE(expected.has_value());
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(d.samples(), *expected)
                << "filter " << int{filter} << ", shift " << int{shift};
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Wv3, Wv3FilterSweep,
    ::testing::Values(filter_sweep_case{"MonoRandomCodes", 1, false, true},
                      filter_sweep_case{"StereoRandomCodes", 2, false, true},
                      filter_sweep_case{"MonoExtremeCodesFromZero", 1, false, false},
                      filter_sweep_case{"StereoExtremeCodesFromZero", 2, false, false},
                      filter_sweep_case{"MonoRandomCodesAfterWrapping", 1, true, true},
                      filter_sweep_case{"StereoRandomCodesAfterWrapping", 2, true, true},
                      filter_sweep_case{"MonoExtremeCodesAfterWrapping", 1, true, false},
                      filter_sweep_case{"StereoExtremeCodesAfterWrapping", 2, true, false}),
    [](const ::testing::TestParamInfo<filter_sweep_case>& info) { return info.param.name; });

// The block may start anywhere, even inside the header: its bytes decode like
// those of an entry whose block follows the header.
TEST(Wv3, DataOffsetInsideHeaderReadsHeaderBytesAsBlock) {
    for (std::uint32_t offset : {0u, 1u, 6u, 37u}) {
        bytes entry = wv3_entry(1, 2, 22050, {}, offset, 1);
        entry.resize(offset + block_size, 0x5A);
        const bytes block(entry.begin() + offset, entry.end());
        const decoded inside(entry);
        const decoded after(wv3_entry(1, 2, 22050, block));
        ASSERT_TRUE(inside.ok) << "data_offset " << offset;
        ASSERT_TRUE(after.ok);
        EXPECT_EQ(inside.samples(), after.samples()) << "data_offset " << offset;
    }
}

// A 72-byte entry that is its own block: control bytes 'W' and 'V' (filter
// 5, shifts 7 and 6); the first code byte is '3' (0x33): 3*128 = 384, then
// 384 + floor(384*460 / 256) = 1074.
TEST(Wv3, DataOffsetZeroEntryIsItsOwnBlock) {
    bytes entry = wv3_entry(1, 2, 22050, {}, 0, 1);
    entry.resize(block_size, 0);
    const decoded d(entry);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.entry.pcm_size, 280u);
    EXPECT_EQ(d.entry.pcm[0], 384);
    EXPECT_EQ(d.entry.pcm[1], 1074);
}

// A data_offset past the header: the bytes in between are skipped.
TEST(Wv3, DataOffsetAfterPaddingSkipsIt) {
    bytes padded{0xFF, 0xFF};
    const bytes block = make_blocks({{code(0, 0, 0x21)}});
    testkit::append(padded, block);
    const decoded d(wv3_entry(1, 2, 22050, padded, 40, 1));
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.samples(), decoded(wv3_entry(1, 2, 22050, block)).samples());
}

// decode_entry hands anything that is not WV5A to the WV3.0 decoder.
TEST(Wv3, DecodeEntryRoutesWv3Entries) {
    const bytes entry = wv3_entry(2, 4, 22050, make_blocks({{code(0, 0, 0x21), code(1, 0, 0x43)}}));
    const decoded routed(entry);
    sound_entry direct{};
    direct.input = entry.data();
    direct.input_size = static_cast<std::uint32_t>(entry.size());
    ASSERT_TRUE(decode_wv3(&direct));
    ASSERT_TRUE(routed.ok);
    EXPECT_EQ(routed.samples(), std::vector<std::int16_t>(direct.pcm, direct.pcm + 140));
    EXPECT_EQ(routed.entry.header.bytes, direct.header.bytes);
    release_pcm(&direct);
}

// ---------------------------------------------------------------------------
// Refusals: each leaves pcm null and pcm_size 0.

struct refusal_case {
    std::string name;  // the check that should fire
    bytes input;
};

void PrintTo(const refusal_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv3Refusals : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Wv3Refusals, LeaveNoBufferAndTheRecordUntouched) {
    const decoded d(GetParam().input);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.entry.pcm, nullptr);
    EXPECT_EQ(d.entry.pcm_size, 0u);
    EXPECT_EQ(d.entry.header.bytes, wav_header{}.bytes) << "header filled before the checks";
}

bytes one_block(std::uint16_t channels = 1) {
    return wv3_entry(channels, 2, 22050, make_blocks({{code(0, 0, 0x21)}}));
}

bytes with_byte(bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}

bytes with_magic(bytes b, const char (&magic)[7]) {
    for (std::size_t i = 0; i < 6; ++i) {
        b[i] = static_cast<std::uint8_t>(magic[i]);
    }
    return b;
}

bytes grown(bytes b) {
    b.push_back(0);
    return b;
}

bytes shrunk(bytes b) {
    b.pop_back();
    return b;
}

// 37 bytes whose fields would agree: data_offset 37, no blocks.
bytes short_but_consistent() {
    bytes b = wv3_entry(1, 2, 22050, {}, 37, 0);
    b.resize(37);
    return b;
}

// data_offset + 72 wraps to 40 in 32 bits, the entry's size.
bytes size_sum_wraps_in_32_bits() {
    bytes b = wv3_entry(1, 2, 22050, {}, 0xFFFF'FFE0u, 1);
    b.resize(40, 0);
    return b;
}

bytes with_channels(std::uint16_t channels) {
    bytes b = one_block();
    write_u16le(&b[10], channels);
    return b;
}

// Three good blocks, then one whose control byte names a filter past the
// table; no buffer may survive the refusal.
bytes bad_filter_in_later_block(int half, std::uint8_t control_byte) {
    return wv3_entry(1, 2, 22050,
                     make_blocks({{control(0, 0x7F)},
                                  {control(1, 0x10)},
                                  {all_codes(0, 0x77)},
                                  {control(half, control_byte)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Wv3, Wv3Refusals,
    ::testing::Values(refusal_case{"ShorterThanHeader", short_but_consistent()},
                      refusal_case{"OnlyFourBytes", {'W', 'V', '3', '.'}},
                      refusal_case{"WrongMagicDigit", with_magic(one_block(), "WV3.1\0")},
                      refusal_case{"MagicSixthByteNotZero", with_byte(one_block(), 5, 0x01)},
                      refusal_case{"MagicSixthByteBlank", with_byte(one_block(), 5, ' ')},
                      refusal_case{"MagicLowerCase", with_magic(one_block(), "wv3.0\0")},
                      refusal_case{"MagicPartlyLowerCase", with_magic(one_block(), "Wv3.0\0")},
                      refusal_case{"SizeOneByteMore", grown(one_block())},
                      refusal_case{"SizeOneByteLess", shrunk(one_block())},
                      refusal_case{"HeaderOnlyWithOneBlockCounted",
                                   wv3_entry(1, 2, 22050, {}, 38, 1)},
                      refusal_case{"DataOffsetPastEnd", wv3_entry(1, 2, 22050, {}, 39, 0)},
                      refusal_case{"SizeSumWrapsIn32Bits", size_sum_wraps_in_32_bits()},
                      refusal_case{"ChannelsZero", with_channels(0)},
                      refusal_case{"ChannelsThree", with_channels(3)},
                      refusal_case{"Channels65535", with_channels(0xFFFF)},
                      refusal_case{"Filter8InFirstBlock", with_byte(one_block(), 38, 0x80)},
                      refusal_case{"Filter15InFirstBlockHalf1", with_byte(one_block(2), 39, 0xF0)},
                      refusal_case{"Filter8InLastBlockHalf0", bad_filter_in_later_block(0, 0x8F)},
                      refusal_case{"Filter9InLastBlockHalf1", bad_filter_in_later_block(1, 0x90)}),
    [](const ::testing::TestParamInfo<refusal_case>& info) { return info.param.name; });

// The same bytes pass once the bad control byte is fixed, so the refusals
// above are down to that byte alone.
TEST(Wv3, LaterBlockWithGoodFiltersIsAccepted) {
    const decoded d(bad_filter_in_later_block(1, 0x7F));
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.entry.pcm_size, 4 * 280u);
}

// One block past what the WAV header's sizes can describe. The entry's size
// agrees with its count, so only the block-count bound can refuse it, and it
// must do so before reading the blocks or asking for the 4 GiB buffer. The
// block bytes are never written: only the header is read.
TEST(Wv3, MoreBlocksThanTheWavHeaderCanHoldIsRefused) {
    constexpr std::uint32_t too_many = 15'339'169;
    constexpr std::size_t size = 38 + block_size * std::size_t{too_many};
    std::unique_ptr<std::uint8_t[]> input(new (std::nothrow) std::uint8_t[size]);
    if (!input) {
        GTEST_SKIP() << "no room for a " << size << "-byte entry";
    }
    const bytes head = wv3_entry(1, 2, 22050, {}, 38, too_many);
    std::copy(head.begin(), head.end(), input.get());
    const decoded d(input.get(), size);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.entry.pcm, nullptr);
    EXPECT_EQ(d.entry.pcm_size, 0u);
}

// ---------------------------------------------------------------------------
// WAV header: channels, rate and block_align as stored, sizes from the count.

struct header_case {
    std::string name;
    std::uint16_t channels;
    std::uint16_t block_align;
    std::uint32_t sample_rate;
    std::uint32_t block_count;
    std::uint32_t data_size;
    std::uint32_t riff_size;
    std::uint32_t avg_bytes_per_sec;
};

void PrintTo(const header_case& c, std::ostream* os) {
    *os << c.name;
}

class Wv3Header : public ::testing::TestWithParam<header_case> {};

TEST_P(Wv3Header, FieldsAsStored) {
    const header_case& c = GetParam();
    const bytes entry =
        wv3_entry(c.channels, c.block_align, c.sample_rate, bytes(block_size * c.block_count, 0));
    const decoded d(entry);
    ASSERT_TRUE(d.ok);
    ASSERT_NE(d.entry.pcm, nullptr);
    EXPECT_EQ(d.entry.pcm_size, c.data_size);
    EXPECT_EQ(d.u32_at(4), c.riff_size);
    EXPECT_EQ(d.u16_at(20), 1u);
    EXPECT_EQ(d.u16_at(22), c.channels);
    EXPECT_EQ(d.u32_at(24), c.sample_rate);
    EXPECT_EQ(d.u32_at(28), c.avg_bytes_per_sec);
    EXPECT_EQ(d.u16_at(32), c.block_align);
    EXPECT_EQ(d.u16_at(34), 16u);
    EXPECT_EQ(d.u32_at(40), c.data_size);
}

INSTANTIATE_TEST_SUITE_P(
    Wv3, Wv3Header,
    ::testing::Values(header_case{"NoBlocks", 1, 2, 22050, 0, 0, 36, 44100},
                      header_case{"MonoOneBlock", 1, 2, 22050, 1, 280, 316, 44100},
                      header_case{"StereoOneBlock", 2, 4, 22050, 1, 280, 316, 88200},
                      // block_align is copied, not worked out from the channel count.
                      header_case{"StereoOddBlockAlign", 2, 7, 12345, 1, 280, 316, 86415},
                      header_case{"MonoBlockAlignZero", 1, 0, 44100, 3, 840, 876, 0},
                      // 65535 * 100000 = 6,553,500,000, kept to 32 bits.
                      header_case{"AvgBytesWraps", 2, 0xFFFF, 100000, 2, 560, 596, 2'258'532'704u}),
    [](const ::testing::TestParamInfo<header_case>& info) { return info.param.name; });

}  // namespace
}  // namespace tavrel
