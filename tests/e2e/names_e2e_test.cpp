// Entry names that try to leave the working directory, with the built tool
// run as a child process in a fresh directory: nothing may appear outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/test_support.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::fl4_file;
using testkit::make_fl4;

struct name_case {
    std::string name;
    std::string written_as;  // relative to the working directory; "": refused
};

// The entry lines of an archive that holds `sound` once under each name, back
// to back from offset 0; adds the file each written name gives to `want`.
template <std::size_t n>
std::string expected_name_traces(const name_case (&cases)[n], const bytes& sound,
                                 std::vector<std::pair<std::string, bytes>>& want) {
    std::string lines;
    std::uint32_t offset = 0;
    for (const name_case& c : cases) {
        const bool writes = !c.written_as.empty();
        lines += entry_line(c.name, offset, static_cast<std::uint32_t>(sound.size())) +
                 (writes ? written : not_written());
        offset += static_cast<std::uint32_t>(sound.size());
        if (writes) {
            want.push_back({"work/" + c.written_as, wav_of(sound)});
        }
    }
    return lines;
}

TEST(HostileNames, NothingIsWrittenOutsideTheWorkingDirectory) {
    scratch_dir root;  // holds the working directory "work" and nothing else
    const fs::path work = root.path / "work";
    fs::create_directories(work / "sub");
    scratch_dir elsewhere;  // the archive, and a file an absolute name aims at
    ASSERT_TRUE(testkit::write_file((elsewhere.path / "target.wav").string(), bytes(10, 1)));
    ASSERT_TRUE(testkit::write_file((root.path / "up.wav").string(), bytes(10, 2)));

    const std::string longest(251, 'b');
    const name_case cases[] = {
        {"../up.x", ""},
        {"../../up.x", ""},
        {"./../up.x", ""},
        {"sub/../../up.x", ""},
        {"sub/../inside.x", ""},  // stays inside, but has a ".." component
        {(elsewhere.path / "target.x").string(), ""},
        {(work / "absolute.inside.x").string(), ""},
        {"/", ""},
        {"//up.x", ""},
        {"missing/in.x", ""},
        {"missing/", ""},
        {std::string(255, 'a'), ""},         // no dot: 259 bytes
        {std::string(253, 'c') + ".d", ""},  // 257 bytes
        {"sub/in.x", "sub/in.wav"},
        {"sub/", "sub/.wav"},
        {"sub//twice.x", "sub/twice.wav"},
        {"./here.x", "here.wav"},
        {"..", "..wav"},  // the last '.' starts the replaced part: no ".." left
        {longest + ".abc", longest + ".wav"},  // a file name of 255 bytes
    };
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    std::vector<fl4_file> files;
    for (const name_case& c : cases) {
        files.push_back({c.name, sound});
    }
    const fs::path archive = elsewhere.path / "names.fl4";
    ASSERT_TRUE(testkit::write_file(archive.string(), make_fl4(files)));

    const tool_under_test tool = built_tool(TAVREL_EXE);
    const run_result r = run_tool(tool, {archive.string()}, work);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string expected =
        banner() + count_line(archive.string(), static_cast<std::uint32_t>(std::size(cases)));
    std::vector<std::pair<std::string, bytes>> want = {{"up.wav", bytes(10, 2)}};
    expected += expected_name_traces(cases, sound, want) + finished();
    EXPECT_EQ(r.out, console_bytes(tool, expected));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_in(root.path), want);
    EXPECT_EQ(files_in(elsewhere.path),
              (std::vector<std::pair<std::string, bytes>>{{"names.fl4", read_bytes(archive)},
                                                          {"target.wav", bytes(10, 1)}}));
}

#ifdef _WIN32
// On Windows '\\' separates too and a drive prefix makes a name absolute.
TEST(HostileNames, WindowsSeparatorsAndDrivesStayInside) {
    const tool_under_test tool = built_tool(TAVREL_EXE);
    scratch_dir root;
    const fs::path work = root.path / "work";
    fs::create_directories(work / "sub");
    const name_case cases[] = {
        {"..\\up.x", ""},
        {"sub\\..\\..\\up.x", ""},
        {"sub\\..\\inside.x", ""},
        {"\\rooted.x", ""},
        {"C:drive.relative.x", ""},
        {"Z:\\tmp\\absolute.x", ""},
        {"\\\\server\\share\\unc.x", ""},
        {"missing\\in.x", ""},
        {"CON.x", ""},  // devices: the finished file cannot be renamed onto them
        {"nul.x", ""},
        {"COM1.x", ""},
        {"sub\\in.x", "sub/in.wav"},
        {"sub/mixed\\..\\..\\up.x", ""},
        {"..", "..wav"},
        // Names are read in code page 932, where 0x5C can be the second byte
        // of a character: "ソ" is 83 5C.
        {"\x83\x5C.wv3", stored_name(true, "\x83\x5C.wav")},
        // "ソ..\\in.x" passes the path check (the in-process name tests show
        // it), but Windows drops the dots that end a folder name, so no folder
        // "ソ.." can hold the file: not written, and nothing written elsewhere.
        {"\x83\x5C..\\in.x", ""},
        {"\x83\x5C\\..\\..\\up.x", ""},  // "ソ\..\..\up.x"
    };
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    std::vector<fl4_file> files;
    for (const name_case& c : cases) {
        files.push_back({c.name, sound});
    }
    ASSERT_TRUE(testkit::write_file((work / "names.fl4").string(), make_fl4(files)));

    const run_result r = run_tool(tool, {"names.fl4"}, work);
    EXPECT_EQ(r.exit_code, 0);
    std::string expected =
        banner() + count_line("names.fl4", static_cast<std::uint32_t>(std::size(cases)));
    std::vector<std::pair<std::string, bytes>> want = {
        {"work/names.fl4", read_bytes(work / "names.fl4")}};
    expected += expected_name_traces(cases, sound, want) + finished();
    EXPECT_EQ(r.out, console_bytes(tool, expected));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_in(root.path), want);
}
#endif

}  // namespace
}  // namespace tavrel
