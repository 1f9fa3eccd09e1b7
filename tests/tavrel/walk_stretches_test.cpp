// The files the walk writes from samples handed over while they are decoded,
// at sizes around a stretch: whole sounds, a sound refused after most of it
// was written, and an entry with no file to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/stretch_sounds.h"
#include "support/test_support.h"
#include "support/walk_in_process.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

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
