// Output files in-process: the exclusive create beneath every temporary file,
// a name too long to note, and the mode bits of new files and replacements.
#include <sys/stat.h>
#include <unistd.h>  // umask (MinGW has it)

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/test_support.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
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

}  // namespace
}  // namespace tavrel
