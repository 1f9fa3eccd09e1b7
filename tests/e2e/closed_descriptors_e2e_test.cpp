// Both tools started with standard input, output or error closed: every file
// they write is what a normal run writes. A file opened on a closed standard
// descriptor would otherwise take the messages meant for it (tavrel-pack's
// warning written into its own archive).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "wav_writer.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;

using file_list = std::vector<std::pair<std::string, bytes>>;

// A folder with a game's archive and a WAV file cut off mid-sample, which
// draws a warning from tavrel-pack.
void set_up(const fs::path& dir) {
    const std::vector<std::int16_t> quiet(280, 100);
    ASSERT_TRUE(testkit::write_file(
        (dir / "game.fl4").string(),
        testkit::make_fl4({{"tone.wv3", testkit::encode_wv3(quiet, 1, 22050)},
                           {"song.wv3", testkit::encode_wv3(quiet, 2, 22050)}})));
    bytes cut = testkit::wav_file(std::vector<std::int16_t>(3000, 900), 1, 22050);
    cut.resize(cut.size() - 101);
    ASSERT_TRUE(testkit::write_file((dir / "tone.wav").string(), cut));
}

struct tool_run {
    const char* what;
    std::string program;
    std::vector<std::string> args;
};

TEST(ClosedDescriptors, TheFilesWrittenAreThoseOfANormalRun) {
    const tool_run runs[] = {
        {"a new archive", TAVREL_PACK_EXE, {"new.fl4", "tone.wav"}},
        {"a rebuild in place", TAVREL_PACK_EXE, {"game.fl4", "--from", "game.fl4", "tone.wav"}},
        {"an extraction", TAVREL_EXE, {"game.fl4"}},
    };
    const std::vector<std::vector<int>> closings = {{0}, {1}, {2}, {0, 1}, {0, 2}, {0, 1, 2}};
    for (const tool_run& run : runs) {
        scratch_dir normal;
        set_up(normal.path);
        const run_result r = run_program(run.program, run.args, normal.path);
        ASSERT_EQ(r.exit_code, 0) << run.what << ": " << r.err;
        if (run.program == TAVREL_PACK_EXE) {
            ASSERT_NE(r.err.find(": warning: "), std::string::npos) << run.what << ": " << r.err;
        }
        const file_list want = files_in(normal.path);
        for (const std::vector<int>& closed : closings) {
            std::string shown;
            for (const int fd : closed) {
                shown += " " + std::to_string(fd);
            }
            scratch_dir dir;
            set_up(dir.path);
            child_limits limits;
            limits.closed = closed;
            const run_result c = run_program(run.program, run.args, dir.path, limits);
            EXPECT_EQ(c.exit_code, 0) << run.what << ", closed" << shown;
            EXPECT_EQ(files_in(dir.path), want) << run.what << ", closed" << shown;
        }
    }
}

}  // namespace
}  // namespace tavrel
