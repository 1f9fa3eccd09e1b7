// Output files in-process: the exclusive create beneath every temporary file,
// the names of temporary files, and what the walk leaves in the directory.
#include <sys/stat.h>
#include <unistd.h>  // getpid, umask (MinGW has both)

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/test_support.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

using file_list = std::vector<std::pair<std::string, bytes>>;

#ifndef _WIN32
// Sets the process's umask for the object's lifetime.
struct scoped_umask {
    explicit scoped_umask(mode_t mask) : previous(umask(mask)) {}
    ~scoped_umask() { umask(previous); }
    mode_t previous;
};

mode_t permissions_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}
#endif

// Each way of making a new file, with what it must do to one that exists.
struct create_case {
    const char* what;
    std::FILE* (*create)(const char* name, platform::os_error& error);
};

std::FILE* create_plain(const char* name, platform::os_error& error) {
    return platform::create_new(name, error);
}
std::FILE* create_temporary(const char* name, platform::os_error& error) {
    return platform::create_temporary(name, "no-such-target", error);
}

using kind = platform::os_error::kind;

TEST(ExclusiveCreate, LeavesAnExistingFileAloneAndSaysTheNameIsTaken) {
    const create_case cases[] = {{"create_new", create_plain},
                                 {"create_temporary", create_temporary}};
    for (const create_case& c : cases) {
        scratch_dir dir;
        const fs::path taken = dir.path / ".tavrel-1-0.tmp";
        ASSERT_TRUE(testkit::write_file(taken.string(), bytes{'o', 't', 'h', 'e', 'r'}));

        platform::os_error error;
        EXPECT_EQ(c.create(taken.string().c_str(), error), nullptr) << c.what;
        EXPECT_EQ(error.what(), kind::name_taken) << c.what;
        EXPECT_EQ(read_bytes(taken), (bytes{'o', 't', 'h', 'e', 'r'})) << c.what;

        // Another failure is no taken name: the caller must not try the next.
        EXPECT_EQ(c.create((dir.path / "missing" / "x").string().c_str(), error), nullptr)
            << c.what;
        EXPECT_TRUE(error.failed()) << c.what;
        EXPECT_NE(error.what(), kind::name_taken) << c.what;

        const fs::path fresh = dir.path / "new";
        std::FILE* f = c.create(fresh.string().c_str(), error);
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_FALSE(error.failed()) << c.what;
        std::fclose(f);
        platform::remove_temporary(fresh.string().c_str());  // and forgets it
        EXPECT_FALSE(fs::exists(fresh)) << c.what;
    }
}

TEST(ExclusiveCreate, ANameTooLongToNoteForTheInterruptHandlerIsRefused) {
    scratch_dir dir;
    const working_dir here(dir.path);
    std::string name;
    while (name.size() + 1 < platform::max_temporary_name) {
        name += "./";
    }
    name += "x";  // one byte more than a temporary name may have, naming the file "x"
    platform::os_error error;
    EXPECT_EQ(platform::create_new("missing/x", error), nullptr);
    ASSERT_TRUE(error.failed()) << "a failure left from before";
    EXPECT_EQ(platform::create_temporary(name.c_str(), "x.wav", error), nullptr);
    EXPECT_FALSE(error.failed()) << "no system error: the name never reached the system";
    EXPECT_FALSE(fs::exists(dir.path / "x"));
    // A Windows path ends at 260 bytes, long before the longest name here.
#ifndef _WIN32
    name.erase(0, 2);  // one that fits
    std::FILE* f = platform::create_temporary(name.c_str(), "x.wav", error);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    platform::remove_temporary(name.c_str());
    EXPECT_FALSE(fs::exists(dir.path / "x"));
#endif
}

#ifndef _WIN32  // permission bits
TEST(ExclusiveCreate, NewFilesGetTheUmaskModeAndReplacementsTheOldBits) {
    scratch_dir dir;
    const scoped_umask mask(027);
    platform::os_error error;
    std::FILE* fresh = platform::create_new((dir.path / "fresh").c_str(), error);
    ASSERT_NE(fresh, nullptr);
    std::fclose(fresh);
    EXPECT_EQ(permissions_of(dir.path / "fresh"), 0640u);

    // Bits the umask would take away are kept, extra mode bits are not.
    ASSERT_TRUE(testkit::write_file((dir.path / "old.wav").string(), {}));
    ASSERT_EQ(chmod((dir.path / "old.wav").c_str(), 04707), 0);
    const fs::path temp = dir.path / "temp";
    std::FILE* f = platform::create_temporary(temp.c_str(), (dir.path / "old.wav").c_str(), error);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(permissions_of(temp), 0707u);
    EXPECT_FALSE(
        platform::rename_temporary(temp.c_str(), (dir.path / "old.wav").c_str(), false).failed());
    EXPECT_EQ(permissions_of(dir.path / "old.wav"), 0707u);
}
#endif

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
