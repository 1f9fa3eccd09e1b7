// The walk's output files in-process: the names of its temporary files next
// to those other runs left, and what stands under an output name that is no
// file (a folder, a FIFO) or a symbolic link.
#include <sys/stat.h>
#include <unistd.h>  // getpid (MinGW has it)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/test_support.h"
#include "support/walk_in_process.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

using file_list = std::vector<std::pair<std::string, bytes>>;

// The names the tool tries first for a file in the working directory, as
// another run with the same process id (or a crashed one) may have left them.
std::vector<std::string> first_temporary_names(int count) {
    std::vector<std::string> names;
    for (int n = 0; n < count; ++n) {
        names.push_back(".tavrel-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp");
    }
    for (int n = 0; n < 100; ++n) {
        names.push_back(".tavrel-" + std::to_string(n) + ".tmp");  // as earlier versions named them
    }
    return names;
}

TEST(TemporaryNames, FilesOfOtherRunsSurviveAndNeverStopAWrite) {
    scratch_dir dir;
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    file_list want = {{"song.wav", wav_of(sound)}};
    for (const std::string& name : first_temporary_names(300)) {
        const bytes other(name.begin(), name.end());
        ASSERT_TRUE(testkit::write_file((dir.path / name).string(), other));
        want.emplace_back(name, other);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(walk_archive(dir.path, make_fl4({{"song.x", sound}, {"song.y", sound}})),
              count_line("a.fl4", 2) + entry_line("song.x", 0, 38) + written +
                  entry_line("song.y", 38, 38) + written + finished());
    EXPECT_EQ(files_in(dir.path), want);
}

#ifndef _WIN32  // FIFOs and symbolic links
// A folder or a FIFO under an output name is no file to replace: the entry's
// line says it was not written, and what stood there stays. (A rename would
// put the WAV file in the FIFO's place.)
TEST(TemporaryNames, WhatIsNoFileUnderAnOutputNameStays) {
    scratch_dir dir;
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    ASSERT_TRUE(fs::create_directory(dir.path / "song.wav"));
    ASSERT_TRUE(testkit::write_file((dir.path / "song.wav" / "kept").string(), {}));
    ASSERT_EQ(mkfifo((dir.path / "tune.wav").c_str(), 0600), 0);
    EXPECT_EQ(walk_archive(dir.path, make_fl4({{"song.x", sound}, {"tune.x", sound}})),
              count_line("a.fl4", 2) + entry_line("song.x", 0, 38) + not_written() +
                  entry_line("tune.x", 38, 38) + not_written() + finished());
    EXPECT_TRUE(fs::exists(dir.path / "song.wav" / "kept"));
    EXPECT_TRUE(fs::is_fifo(dir.path / "tune.wav"));
}

// A symbolic link under a WAV name is replaced by the WAV file, and the file
// it points to is left as it was; so is a link that points to nothing.
TEST(TemporaryNames, ALinkUnderAnOutputNameIsReplacedAndItsTargetKept) {
    scratch_dir dir;
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    const bytes theirs{'t', 'h', 'e', 'i', 'r', 's'};
    ASSERT_TRUE(testkit::write_file((dir.path / "target.wav").string(), theirs));
    fs::create_symlink("target.wav", dir.path / "song.wav");
    fs::create_symlink("gone.wav", dir.path / "tune.wav");
    EXPECT_EQ(walk_archive(dir.path, make_fl4({{"song.x", sound}, {"tune.x", sound}})),
              count_line("a.fl4", 2) + entry_line("song.x", 0, 38) + written +
                  entry_line("tune.x", 38, 38) + written + finished());
    EXPECT_FALSE(fs::is_symlink(dir.path / "song.wav"));
    EXPECT_FALSE(fs::is_symlink(dir.path / "tune.wav"));
    EXPECT_EQ(files_in(dir.path), (file_list{{"song.wav", wav_of(sound)},
                                             {"target.wav", theirs},
                                             {"tune.wav", wav_of(sound)}}));
}
#endif

}  // namespace
}  // namespace tavrel
