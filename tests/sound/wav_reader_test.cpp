// tavrel-pack's WAV reader: every sample form it reads, converted to 16 bits
// by its own expected arithmetic, and the chunks it skips. Files as they are
// found and the refusals are tested with their words, which putback has
// (tests/putback/wav_words_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/wav_reader.h"
#include "support/wav_input.h"
#include "wav_writer.h"

namespace tavrel {
namespace {

using testing::read_wav_exactly;
using testkit::bytes;
using testkit::fmt_chunk;
using testkit::put_le;
using testkit::riff_chunk;
using testkit::riff_wave;
using testkit::wav_layout;

// A form of sample and the 16-bit values its raw samples must become.
struct conversion_case {
    // Also the test's name suffix through the lambda below, so it must be unique and hold just
    // letters, digits and underscores, as GoogleTest requires.
    const char* name;
    // In order: format tag (1 for the PCM cases, 3 for the float ones), channels, sample rate,
    // bits per sample, and whether the fmt chunk is the extensible kind.
    wav_layout layout;
    // Stereo values are interleaved, left then right. Bits above the sample's width never reach
    // the file.
    std::vector<std::uint64_t> raw;  // the samples' bit patterns, little-endian in the file
    // For Pcm24, 0x12347F is below the half and gives 0x1234, while 0x123480 is exactly half and
    // gives 0x1235. 0xFFFF80 is -128, or -0.5 after scaling, and goes up to 0; 0xFFFF7F goes to
    // -1. 0x7FFFFF would round to 32,768 and is clipped to 32,767.
    std::vector<std::int16_t> want;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter instead
// of a dump of the struct's bytes.
void PrintTo(const conversion_case& c, std::ostream* os) {
    *os << c.name;
}

// Copies the bit pattern with memcpy, because a plain conversion would turn 0.5 into 0. The result
// is widened so that it fits the table's 64-bit raw values; put_le later writes its low 4 bytes.
std::uint64_t float_bits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

class WavConversion : public ::testing::TestWithParam<conversion_case> {};

TEST_P(WavConversion, SamplesBecomeRounded16BitValues) {
    const conversion_case& c = GetParam();
    bytes data;
    for (const std::uint64_t r : c.raw) {
        put_le(data, r, c.layout.bits / 8u);
    }
    const wav_result r = read_wav_exactly(riff_wave({fmt_chunk(c.layout), {"data", data}}));
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.found.refusal);
    EXPECT_EQ(r.sound.channels, c.layout.channels);
    EXPECT_EQ(r.sound.sample_rate, c.layout.sample_rate);
    EXPECT_EQ(r.sound.samples, c.want);
}

// Expected values worked out by hand: 8-bit is unsigned around 128; wider
// integers are rounded half upward to 16 bits, then clipped; floats are
// scaled by 32,768, rounded and clipped.
INSTANTIATE_TEST_SUITE_P(
    Forms, WavConversion,
    ::testing::Values(
        conversion_case{
            "Pcm8", {1, 1, 8000, 8, false}, {0, 128, 255, 129}, {-32768, 0, 32512, 256}},
        conversion_case{"Pcm16Stereo",
                        {1, 2, 44100, 16, false},
                        {0x8000, 0x7FFF, 0xFFFF, 1},
                        {-32768, 32767, -1, 1}},
        conversion_case{"Pcm24",
                        {1, 1, 48000, 24, false},
                        {0x123456, 0x12347F, 0x123480, 0xFFFF80, 0xFFFF7F, 0x7FFFFF, 0x800000},
                        {0x1234, 0x1234, 0x1235, 0, -1, 32767, -32768}},
        conversion_case{"Pcm32",
                        {1, 1, 96000, 32, false},
                        {0x7FFFFFFF, 0x80000000, 0x00017FFF, 0x00018000, 0xFFFF8000},
                        {32767, -32768, 1, 2, 0}},
        conversion_case{"Float",
                        {3, 2, 22050, 32, false},
                        {float_bits(0.5f), float_bits(-1.0f), float_bits(1.0f), float_bits(2.5f),
                         float_bits(-3.0f), float_bits(NAN), float_bits(0.25f / 32768),
                         float_bits(0.75f / 32768)},
                        {16384, -32768, 32767, 32767, -32768, 0, 0, 1}},
        conversion_case{"ExtensiblePcm24", {1, 2, 44100, 24, true}, {0x000080, 0xFFFF00}, {1, -1}},
        conversion_case{"ExtensibleFloat", {3, 1, 44100, 32, true}, {float_bits(-0.5f)}, {-16384}}),
    [](const ::testing::TestParamInfo<conversion_case>& info) { return info.param.name; });

TEST(WavChunks, OtherChunksAreSkippedWithTheirPadding) {
    const riff_chunk odd{"LIST", bytes(7, 'x')};  // padded to 8
    const riff_chunk data{"data", {1, 0, 2, 0}};
    // Chunks before, between and after, and a data chunk before fmt.
    for (const std::vector<riff_chunk>& chunks :
         {std::vector<riff_chunk>{odd, fmt_chunk({}), odd, data, odd},
          std::vector<riff_chunk>{data, odd, fmt_chunk({})}}) {
        const wav_result r = read_wav_exactly(riff_wave(chunks));
        ASSERT_TRUE(r.ok()) << static_cast<int>(r.found.refusal);
        EXPECT_EQ(r.sound.samples, (std::vector<std::int16_t>{1, 2}));
    }
    // The pad byte of a last odd chunk may be missing at the end of the file.
    bytes file = riff_wave({fmt_chunk({}), data, odd});
    file.pop_back();
    EXPECT_TRUE(read_wav_exactly(file).ok());
}

}  // namespace
}  // namespace tavrel
