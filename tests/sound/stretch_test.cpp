// Samples handed over while they are decoded: the stretches a sink is given,
// a sound refused after some were given, and the files the walk writes from
// them, at sizes around a stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "support/decoder_model.h"
#include "support/test_support.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

constexpr std::uint32_t wv3_block_bytes = 72;
constexpr std::uint32_t wv3_block_samples = 140;

// `blocks` WV3.0 blocks of varied codes, every filter index below 8.
bytes wv3_sound(std::uint16_t channels, std::uint32_t blocks) {
    bytes data(std::size_t{blocks} * wv3_block_bytes);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = static_cast<std::uint8_t>(x >> 16);
        if (i % wv3_block_bytes < 2) {
            data[i] &= 0x7F;
        }
    }
    return testkit::wv3_entry(channels, static_cast<std::uint16_t>(2 * channels), 22050, data);
}

// A WV5A sound of exactly `samples` samples: 256-sample literal runs between
// long repeats, so that runs straddle every stretch's end.
bytes wv5a_sound(std::uint16_t channels, std::uint32_t samples) {
    bytes stream;
    std::int32_t runs = 0;
    for (std::uint32_t left = samples, i = 0; left > 0; ++i, ++runs) {
        if (i % 2 == 0 && left >= 256) {
            stream.push_back(1);
            for (int j = 0; j < 256; ++j) {
                stream.push_back(static_cast<std::uint8_t>(i * 31 + j * 7));
            }
            left -= 256;
        } else {
            const std::uint32_t n = std::min<std::uint32_t>(left, 1000 + i * 7919 % 60000);
            stream.push_back(3);
            stream.push_back(static_cast<std::uint8_t>(n));
            stream.push_back(static_cast<std::uint8_t>(n >> 8));
            stream.push_back(static_cast<std::uint8_t>(i * 13 + 100));
            left -= n;
        }
    }
    return testkit::wv5a_entry(channels, 44100, samples / channels, runs, stream);
}

struct stretch_case {
    std::string what;
    bytes entry;
};

// Samples per stretch, and WV3.0 blocks per stretch: whole blocks only.
constexpr std::uint32_t stretch_samples = pcm_stretch_bytes / 2;
constexpr std::uint32_t stretch_blocks = stretch_samples / wv3_block_samples;

std::vector<stretch_case> stretch_cases() {
    std::vector<stretch_case> cases;
    for (const std::uint32_t blocks :
         {1u, stretch_blocks - 1, stretch_blocks, stretch_blocks + 1, 2 * stretch_blocks + 3}) {
        for (const std::uint16_t channels : {1, 2}) {
            cases.push_back(
                {"WV3.0 " + std::to_string(channels) + " ch, " + std::to_string(blocks) + " blocks",
                 wv3_sound(channels, blocks)});
        }
    }
    for (const std::uint32_t samples : {2u, stretch_samples - 2, stretch_samples,
                                        stretch_samples + 2, 3 * stretch_samples + 300}) {
        for (const std::uint16_t channels : {1, 2}) {
            cases.push_back({"WV5A " + std::to_string(channels) + " ch, " +
                                 std::to_string(samples) + " samples",
                             wv5a_sound(channels, samples)});
        }
    }
    return cases;
}

// What a sink was given: each stretch's place in the buffer and a copy of its
// samples, which it then overwrites, as a writer turning them little-endian
// may, so that a decoder reading them back would go wrong.
struct recording_sink {
    const sound_entry* entry;
    std::vector<std::uint32_t> offsets;  // in samples from entry->pcm
    std::vector<std::uint32_t> sizes;    // in bytes
    std::vector<std::int16_t> samples;

    static void take(void* context, std::int16_t* from, std::uint32_t size_bytes) {
        auto* s = static_cast<recording_sink*>(context);
        s->offsets.push_back(static_cast<std::uint32_t>(from - s->entry->pcm));
        s->sizes.push_back(size_bytes);
        s->samples.insert(s->samples.end(), from, from + size_bytes / 2);
        std::memset(from, 0xA5, size_bytes);
    }
};

// Decodes `entry` into `e`, handing its stretches to `got`.
bool decode_recording(const bytes& entry, sound_entry& e, recording_sink& got) {
    e = sound_entry{};
    e.input = entry.data();
    e.input_size = static_cast<std::uint32_t>(entry.size());
    got = recording_sink{&e, {}, {}, {}};
    const pcm_sink sink{recording_sink::take, &got};
    return decode_entry(&e, &sink);
}

TEST(Stretches, CoverEverySampleOnceInOrder) {
    for (const stretch_case& c : stretch_cases()) {
        const std::optional<model_samples> want = model_decode(c.entry.data(), c.entry.size());
        ASSERT_TRUE(want.has_value()) << c.what;
        sound_entry e{};
        recording_sink got{};
        ASSERT_TRUE(decode_recording(c.entry, e, got)) << c.what;
        std::uint32_t next = 0;
        for (std::size_t i = 0; i < got.offsets.size(); ++i) {
            EXPECT_EQ(got.offsets[i], next) << c.what << ", stretch " << i;
            EXPECT_GT(got.sizes[i], 0u) << c.what << ", stretch " << i;
            EXPECT_LE(got.sizes[i], pcm_stretch_bytes) << c.what << ", stretch " << i;
            next += got.sizes[i] / 2;
        }
        EXPECT_EQ(std::uint64_t{next} * 2, e.pcm_size) << c.what;
        EXPECT_TRUE(got.samples == *want) << c.what;
        release_pcm(&e);
    }
}

// Sounds refused only at their end, once most samples went to the sink.
std::vector<stretch_case> late_refusals() {
    bytes trailing_byte = wv5a_sound(2, 3 * stretch_samples);
    trailing_byte.push_back(0);
    bytes one_run_too_many = wv5a_sound(1, 3 * stretch_samples);
    // One run more in code_count (the u32 at byte 14): it is due where the stream ends.
    std::uint8_t* const code_count = one_run_too_many.data() + 14;
    write_u32le(code_count, read_u32le(code_count) + 1);
    return {{"a byte after the last run", trailing_byte},
            {"the stream ends before the last run", one_run_too_many}};
}

TEST(Stretches, ASoundRefusedLateKeepsNoSamples) {
    for (const stretch_case& c : late_refusals()) {
        ASSERT_FALSE(model_decode(c.entry.data(), c.entry.size()).has_value()) << c.what;
        sound_entry e{};
        recording_sink got{};
        EXPECT_FALSE(decode_recording(c.entry, e, got)) << c.what;
        EXPECT_GE(got.sizes.size(), 2u) << c.what << ": refused before the stretches";
        EXPECT_EQ(e.pcm, nullptr) << c.what;
        EXPECT_EQ(e.pcm_size, 0u) << c.what;
    }
}

TEST(WalkInStretches, FilesAreTheWholeSoundsBytes) {
    scratch_dir dir;
    std::vector<testkit::fl4_file> files;
    std::vector<std::pair<std::string, bytes>> want;
    std::string expected;
    std::uint32_t offset = 0;
    int n = 0;
    for (const stretch_case& c : stretch_cases()) {
        // append, not "s" + ...: MinGW g++ 12 at -O3 warns wrongly of an overlap.
        const std::string name = std::string("s").append(std::to_string(n++));
        files.push_back({name + ".x", c.entry});
        want.push_back({name + ".wav", wav_of(c.entry)});
        const auto size = static_cast<std::uint32_t>(c.entry.size());
        expected += entry_line(name + ".x", offset, size) + written;
        offset += size;
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(
        walk_archive(dir.path, make_fl4(files)),
        count_line("a.fl4", static_cast<std::uint32_t>(files.size())) + expected + finished());
    EXPECT_TRUE(files_in(dir.path) == want);
}

// A sound refused after most of it was written leaves no file, no temporary
// one, and the file it would have replaced as it was.
TEST(WalkInStretches, ASoundRefusedLateLeavesNothing) {
    scratch_dir dir;
    const bytes older(1000, 0x5A);
    ASSERT_TRUE(testkit::write_file((dir.path / "r0.wav").string(), older));
    std::vector<testkit::fl4_file> files;
    std::string expected;
    std::uint32_t offset = 0;
    int n = 0;
    for (const stretch_case& c : late_refusals()) {
        const std::string name = std::string("r").append(std::to_string(n++)).append(".x");
        files.push_back({name, c.entry});
        const auto size = static_cast<std::uint32_t>(c.entry.size());
        expected += entry_line(name, offset, size) + not_decodable();
        offset += size;
    }
    EXPECT_EQ(
        walk_archive(dir.path, make_fl4(files)),
        count_line("a.fl4", static_cast<std::uint32_t>(files.size())) + expected + finished());
    EXPECT_EQ(files_in(dir.path), (std::vector<std::pair<std::string, bytes>>{{"r0.wav", older}}));
}

// The file is opened before the entry is decoded; where it cannot be, the
// entry is still decoded, so its line tells a sound from a refused entry.
TEST(WalkInStretches, AnUnwritableEntryIsStillToldFromABrokenOne) {
    scratch_dir dir;
    fs::create_directory(dir.path / "taken.wav");
    const bytes sound = wv3_sound(1, 3);
    const bytes broken{'n', 'o', 'p', 'e', 0, 0};
    const auto sound_size = static_cast<std::uint32_t>(sound.size());
    EXPECT_EQ(walk_archive(dir.path, make_fl4({{"taken.x", sound}, {"taken.y", broken}})),
              count_line("a.fl4", 2) + entry_line("taken.x", 0, sound_size) + not_written() +
                  entry_line("taken.y", sound_size, 6) + not_decodable() + finished());
    EXPECT_TRUE(fs::is_directory(dir.path / "taken.wav"));
}

}  // namespace
}  // namespace tavrel
