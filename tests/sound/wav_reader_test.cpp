// tavrel-pack's WAV reader: every sample form it reads, converted to 16 bits
// by its own expected arithmetic; chunks it skips; files as they are found
// (stray bytes, cut off, written by streaming writers) and the warning each
// gives; every refusal and its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/wav_reader.h"
#include "wav_writer.h"

namespace tavrel {
namespace {

using testkit::bytes;
using testkit::fmt_chunk;
using testkit::riff_chunk;
using testkit::riff_wave;
using testkit::wav_layout;

wav_result read(const bytes& file) {
    // An exact-size copy, so that a read past the end shows under ASan.
    const std::vector<std::uint8_t> copy(file.begin(), file.end());
    return read_wav(copy.data(), copy.size());
}

void put_le(bytes& b, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

// A form of sample and the 16-bit values its raw samples must become.
struct conversion_case {
    const char* name;
    wav_layout layout;
    std::vector<std::uint64_t> raw;  // the samples' bit patterns, little-endian in the file
    std::vector<std::int16_t> want;
};

void PrintTo(const conversion_case& c, std::ostream* os) {
    *os << c.name;
}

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
    const wav_result r = read(riff_wave({fmt_chunk(c.layout), {"data", data}}));
    ASSERT_TRUE(r.ok) << r.reason;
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
        const wav_result r = read(riff_wave(chunks));
        ASSERT_TRUE(r.ok) << r.reason;
        EXPECT_EQ(r.sound.samples, (std::vector<std::int16_t>{1, 2}));
    }
    // The pad byte of a last odd chunk may be missing at the end of the file.
    bytes file = riff_wave({fmt_chunk({}), data, odd});
    file.pop_back();
    EXPECT_TRUE(read(file).ok);
}

bytes pcm16(const std::vector<std::int16_t>& samples) {
    bytes b;
    for (const std::int16_t v : samples) {
        put_le(b, static_cast<std::uint16_t>(v), 2);
    }
    return b;
}

bytes operator+(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A file as it may be found: what must be read from it, and the warning.
struct found_case {
    const char* name;
    bytes file;
    std::vector<std::int16_t> want;
    std::string warning;
};

std::vector<found_case> found_files() {
    // Where the fields sit in a file of fmt (16 bytes) then data: the RIFF
    // size, the data chunk's size and its first sample.
    constexpr std::size_t riff_at = 4;
    constexpr std::size_t data_size_at = 40;
    constexpr std::size_t samples_at = 44;
    const wav_layout stereo{1, 2, 44100, 16, false};
    const wav_layout pcm8{1, 1, 8000, 8, false};
    const bytes four = pcm16({1, 2, 3, 4});
    const bytes base = riff_wave({fmt_chunk({}), {"data", four}});  // RIFF size 44, 52 bytes
    const auto with = [](bytes b, std::size_t offset, std::uint32_t v) {
        write_u32le(b.data() + offset, v);
        return b;
    };
    const auto cut = [](bytes b, std::size_t size) {
        b.resize(size);
        return b;
    };
    // An ID3v2.3 tag of one title frame, as taggers append it.
    const bytes id3 =
        bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 22, 'T', 'I', 'T', '2', 0, 0, 0, 12, 0, 0, 0} +
        bytes{'t', 'a', 'v', 'r', 'e', 'l', ' ', 't', 'u', 'n', 'e'};
    const bytes cut_list = bytes{'L', 'I', 'S', 'T', 100, 0, 0, 0} + bytes(10, 'i');
    const bytes odd8 = riff_wave({fmt_chunk(pcm8), {"data", {0x80, 0x81, 0x82}}});
    const bytes stereo6 = riff_wave({fmt_chunk(stereo), {"data", pcm16({1, 2, 3})}});
    const std::vector<std::int16_t> all{1, 2, 3, 4};
    const std::string streamed = ", a streaming writer's: read to the end of the ";
    const std::string stale4 =
        "RIFF size 4 ends before the fmt and data chunks: read on to the end of the file";
    // An odd-sized chunk written without its pad byte, the data chunk right after it.
    bytes unpadded_list = riff_wave({fmt_chunk({}), {"LIST", bytes(7, 'i')}, {"data", four}});
    unpadded_list.erase(unpadded_list.begin() + 12 + 24 + 8 + 7);
    write_u32le(unpadded_list.data() + riff_at,
                static_cast<std::uint32_t>(unpadded_list.size() - 8));
    return {
        {"Plain", base, all, ""},
        {"StrayBytesAfterRiffEnd", base + bytes{0xAB, 0xCD, 0xEF}, all, ""},
        {"Id3BlockAfterRiffEnd", base + id3, all, ""},
        {"RiffSizeZero", with(base, riff_at, 0), all, ""},
        {"RiffSizeAllOnes", with(base, riff_at, 0xFFFFFFFF), all, ""},
        {"RiffSizeBeyondFile", with(base, riff_at, 144), all, ""},
        {"StrayBytesAfterUnsizedRiff", with(base, riff_at, 0) + bytes{0xAB, 0xCD, 0xEF}, all,
         "3 bytes after the last chunk ignored"},
        {"ChunkCutAfterUnsizedRiff", with(base, riff_at, 0xFFFFFFFF) + cut_list, all,
         "chunk \"LIST\" of 100 bytes runs past the end of the file: ignored"},
        {"RecordingCutOff",
         cut(base, samples_at + 5),
         {1, 2},
         "data chunk of 8 bytes cut short by the end of the file: 5 bytes read, the last 1 byte "
         "of a partial sample frame dropped"},
        {"RecordingCutOffAtAFrame",
         cut(base, samples_at + 4),
         {1, 2},
         "data chunk of 8 bytes cut short by the end of the file: 4 bytes read"},
        {"StreamedAllOnes", with(with(base, riff_at, 0xFFFFFFFF), data_size_at, 0xFFFFFFFF), all,
         "data chunk size 0xFFFFFFFF" + streamed + "file"},
        {"StreamedZeros", with(with(base, riff_at, 0), data_size_at, 0), all,
         "data chunk size 0" + streamed + "file"},
        {"StreamedEmptyHeader", with(with(base, riff_at, 36), data_size_at, 0), all,
         "data chunk size 0" + streamed + "file"},
        {"StreamedInsideRiff", with(base, data_size_at, 0xFFFFFFFF) + bytes{0xAB, 0xCD, 0xEF}, all,
         "data chunk size 0xFFFFFFFF" + streamed + "RIFF chunk"},
        {"StreamedCutMidFrame",
         with(with(riff_wave({fmt_chunk(stereo), {"data", pcm16({1, 2, 3, 4, 5})}}), riff_at,
                   0xFFFFFFFF),
              data_size_at, 0xFFFFFFFF),
         all,
         "data chunk size 0xFFFFFFFF" + streamed +
             "file, the last 2 bytes of a partial sample frame dropped"},
        // A size of 0 before bytes that are no chunk, inside a RIFF size that
        // claims them: the header was never updated.
        {"StreamedZeroBeforeSamples", with(base, data_size_at, 0), all,
         "data chunk size 0" + streamed + "RIFF chunk"},
        {"StreamedZeroBeforeTextThatIsNoChunk",
         with(riff_wave(
                  {fmt_chunk({}), {"data", bytes{'a', 'b', 'c', 'd', 0xFF, 0xFF, 0xFF, 0x7F}}}),
              data_size_at, 0),
         {0x6261, 0x6463, -1, 0x7FFF},
         "data chunk size 0" + streamed + "RIFF chunk"},
        {"OddChunkWithoutPadBeforeData", unpadded_list, all,
         "chunk \"LIST\" of 7 bytes has no pad byte"},
        {"DataPastRiffEnd", with(base, riff_at, 36), all,
         "data chunk of 8 bytes runs past the RIFF end: read whole"},
        {"StaleRiffSize", with(base, riff_at, 4), all, stale4},
        {"StaleRiffSizeFmtAfterData", with(riff_wave({{"data", four}, fmt_chunk({})}), riff_at, 20),
         all, "RIFF size 20 ends before the fmt and data chunks: read on to the end of the file"},
        {"OddChunkWithoutPad", cut(odd8, odd8.size() - 1), {0, 256, 512}, ""},
        {"OddChunkWithoutPadRiffExact",
         with(cut(odd8, odd8.size() - 1), riff_at, 4 + 24 + 8 + 3),
         {0, 256, 512},
         ""},
        {"OddChunkPaddedThenFmt",
         riff_wave({{"data", {0x80, 0x81, 0x82}}, fmt_chunk(pcm8)}),
         {0, 256, 512},
         ""},
        {"OddChunkPaddedThenStrayByte", odd8 + bytes{0xFF}, {0, 256, 512}, ""},
        {"PartialFrame",
         stereo6,
         {1, 2},
         "data chunk of 6 bytes ends inside a sample frame: the last 2 bytes of a partial sample "
         "frame dropped"},
        {"PartialFrameAndStaleRiff",
         with(stereo6, riff_at, 4),
         {1, 2},
         "data chunk of 6 bytes ends inside a sample frame: the last 2 bytes of a partial sample "
         "frame dropped; " +
             stale4},
    };
}

TEST(WavAsFound, WholeFramesAndOneWarningLine) {
    for (const found_case& c : found_files()) {
        const wav_result r = read(c.file);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.reason;
        EXPECT_EQ(r.sound.samples, c.want) << c.name;
        EXPECT_EQ(r.warning, c.warning) << c.name;
    }
}

struct refusal_case {
    const char* name;
    bytes file;
    std::string reason;
};

bytes with_fmt(const wav_layout& l, const bytes& data = {0, 0, 0, 0}) {
    return riff_wave({fmt_chunk(l), {"data", data}});
}

// A fmt chunk with one field changed at a byte offset within the chunk.
bytes fmt_with(std::size_t offset, std::uint16_t value, const wav_layout& l = {}) {
    riff_chunk f = fmt_chunk(l);
    f.data[offset] = static_cast<std::uint8_t>(value);
    f.data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    return riff_wave({f, {"data", {0, 0, 0, 0}}});
}

std::vector<refusal_case> refusals() {
    bytes past_end = riff_wave({fmt_chunk({}), {"LIST", bytes(4, 'i')}});
    past_end.pop_back();  // the chunk claims one byte more than there is
    bytes cut_fmt = riff_wave({fmt_chunk({})});
    cut_fmt.resize(12 + 8 + 10);
    // Past a RIFF end that leaves out the data chunk, the walk reads on, and
    // a chunk cut there means the data chunk is missing.
    bytes stale_riff = riff_wave({fmt_chunk({})});
    stale_riff.insert(stale_riff.end(), {'d', 'a', 't'});
    bytes cut_header = stale_riff;
    write_u32le(cut_header.data() + 4, 0xFFFFFFFF);
    bytes streamed_before_fmt = riff_wave({{"data", {0, 0}}, fmt_chunk({})});
    write_u32le(streamed_before_fmt.data() + 16, 0xFFFFFFFF);
    bytes not_wave = with_fmt({});
    not_wave[8] = 'A';
    riff_chunk short_ext = fmt_chunk({1, 1, 44100, 16, true});
    short_ext.data.resize(39);
    riff_chunk bad_guid = fmt_chunk({1, 1, 44100, 16, true});
    bad_guid.data.back() ^= 1;
    riff_chunk adpcm_ext = fmt_chunk({2, 1, 44100, 16, true});
    bytes short_fmt = with_fmt({});
    write_u32le(short_fmt.data() + 16, 14);
    bytes empty_before_fmt = riff_wave({{"data", {}}, fmt_chunk({})});
    write_u32le(empty_before_fmt.data() + 4, 0);
    return {
        {"Empty", {}, "not a RIFF/WAVE file"},
        {"NotRiff", bytes(64, 'x'), "not a RIFF/WAVE file"},
        {"NotWave", not_wave, "not a RIFF/WAVE file"},
        {"NoFmt", riff_wave({{"data", {0, 0}}}), "no fmt chunk"},
        {"NoData", riff_wave({fmt_chunk({})}), "no data chunk"},
        {"ChunkPastEnd", past_end, "chunk \"LIST\" of 4 bytes runs past the end of the file"},
        {"FmtPastEnd", cut_fmt, "chunk \"fmt \" of 16 bytes runs past the end of the file"},
        {"ChunkHeaderPastEnd", cut_header, "chunk header at byte 36 runs past the end of the file"},
        {"ChunkHeaderPastStaleRiffEnd", stale_riff, "no data chunk"},
        {"StreamedDataBeforeFmt", streamed_before_fmt, "no fmt chunk"},
        {"ShortFmt", riff_wave({{"fmt ", bytes(14, 0)}, {"data", {}}}),
         "fmt chunk of 14 bytes is too short"},
        {"Compressed", fmt_with(0, 2),
         "format tag 0x0002 is not PCM or float (compressed formats are not read)"},
        {"ShortExtensible", riff_wave({short_ext, {"data", {}}}),
         "extensible fmt chunk of 39 bytes is too short"},
        {"ExtensibleOtherGuid", riff_wave({bad_guid, {"data", {}}}),
         "extensible sub-format is not PCM or float"},
        {"ExtensibleCompressed", riff_wave({adpcm_ext, {"data", {}}}),
         "extensible sub-format is not PCM or float"},
        {"NoChannels", with_fmt({1, 0, 44100, 16, false}),
         "0 channels: only mono and stereo are read"},
        {"ThreeChannels", with_fmt({1, 3, 44100, 16, false}, bytes(6, 0)),
         "3 channels: only mono and stereo are read"},
        {"Pcm12", fmt_with(14, 12), "12-bit PCM samples are not read"},
        {"Float64", with_fmt({3, 1, 44100, 64, false}, bytes(8, 0)),
         "64-bit float samples are not read"},
        {"BlockAlign", fmt_with(12, 3), "block align 3 does not match 1 channels of 16 bits"},
        {"RateZero", with_fmt({1, 1, 0, 16, false}), "sample rate 0"},
        {"Float16", with_fmt({3, 1, 44100, 16, false}), "16-bit float samples are not read"},
        // A fmt chunk whose size leaves out its last field: the chunks after
        // it are read from the wrong place, and the fault is the fmt chunk's.
        {"ShortFmtBeforeData", short_fmt, "fmt chunk of 14 bytes is too short"},
        // No whole frame at all: an empty sound is no sound to put back.
        {"EmptyDataThenList", riff_wave({fmt_chunk({}), {"data", {}}, {"LIST", bytes(4, 'i')}}),
         "holds no sample frames"},
        {"EmptyDataLast", riff_wave({fmt_chunk({}), {"data", {}}}), "holds no sample frames"},
        {"EmptyDataBeforeFmt", empty_before_fmt, "holds no sample frames"},
        {"LessThanAFrame", with_fmt({1, 2, 44100, 16, false}, bytes(2, 0)),
         "holds no sample frames"},
    };
}

TEST(WavRefusals, EachNamesItsReason) {
    for (const refusal_case& c : refusals()) {
        const wav_result r = read(c.file);
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_TRUE(r.sound.samples.empty()) << c.name;
        EXPECT_TRUE(r.warning.empty()) << c.name;
    }
}

}  // namespace
}  // namespace tavrel
