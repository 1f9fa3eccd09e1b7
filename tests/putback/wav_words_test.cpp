// What tavrel-pack and the page say of the WAV files given back, in words the
// WAV reader leaves to putback: files as they are found (stray bytes, cut
// off, written by streaming writers), what must be read from them and the
// one warning line each gives; every refusal and its reason. And the words
// for the archive layouts a rebuild refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "putback/putback.h"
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
        const wav_result r = read_wav_exactly(c.file);
        ASSERT_TRUE(r.ok()) << c.name << ": " << putback::reason(r.found);
        EXPECT_EQ(r.sound.samples, c.want) << c.name;
        EXPECT_EQ(putback::warning(r.found), c.warning) << c.name;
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
        const wav_result r = read_wav_exactly(c.file);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(putback::reason(r.found), c.reason) << c.name;
        EXPECT_TRUE(r.sound.samples.empty()) << c.name;
        EXPECT_TRUE(r.found.notes.empty()) << c.name;
        EXPECT_EQ(putback::warning(r.found), "") << c.name;
    }
}

// Each layout a rebuild refuses is said of the game with its numbers.
TEST(PutbackWords, LayoutRefusalsWithTheirNumbers) {
    const bytes two = testkit::make_fl4({{"a.x", {7, 7}}, {"b.x", {}}});
    const auto cut = [&two](std::size_t keep) { return bytes(two.begin(), two.begin() + keep); };
    bytes no_files = two;
    write_u32le(no_files.data() + 18, 0);
    bytes short_footer = two;
    write_u32le(short_footer.data() + 10, 3071);
    const struct {
        const char* what;
        bytes archive;
        std::string said;
    } cases[] = {
        {"no FL4.0 magic", bytes(64, 'F'), "not an FL4.0 archive"},
        {"no files", no_files, "the archive lists no files"},
        {"a footer too short", short_footer, "footer size 3071 is below 3072"},
        {"cut inside the footer", cut(30 + 3071), "the footer lies past the end of the file"},
        {"cut after the footer", cut(30 + 3072),
         "directory record 1 of 2 lies past the end of the file"},
        {"the last record cut", cut(two.size() - 1),
         "directory record 2 of 2 lies past the end of the file"},
    };
    for (const auto& c : cases) {
        const fl4::memory_source source(c.archive.data(), c.archive.size());
        putback::game game;
        putback::messages said;
        EXPECT_EQ(putback::open_game(source, "game.fl4", false, game, said),
                  putback::verdict::archive_refused)
            << c.what;
        ASSERT_EQ(said.size(), 1u) << c.what;
        EXPECT_EQ(putback::line(said[0]), "game.fl4: " + c.said) << c.what;
    }
}

// A write that fails is said of the archive being made, in the words of its
// failure (the system's reason after "cannot write" where there is one).
TEST(PutbackWords, WriteFailures) {
    const struct {
        fl4::write_failure failure;
        std::string system_reason;
        std::string said;
    } cases[] = {
        {fl4::write_failure::cannot_write, "Disk quota exceeded",
         "cannot write: Disk quota exceeded"},
        {fl4::write_failure::cannot_write, "", "cannot write"},
        {fl4::write_failure::too_large, "Disk quota exceeded",
         "the archive would be larger than 2 GiB"},
        {fl4::write_failure::cannot_read, "", "cannot read the entries it keeps"},
        {fl4::write_failure::out_of_memory, "", "not enough memory"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            putback::line(putback::write_failure_message("out.fl4", c.failure, c.system_reason)),
            "out.fl4: " + c.said);
    }
}

}  // namespace
}  // namespace tavrel
