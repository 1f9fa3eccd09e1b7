// The order of the calls that make a replacement durable, seen without root:
// the tools run with a shim preloaded (support/sync_log_shim.cpp) that logs
// every fdatasync, fsync and rename. Each new file must be flushed before it
// is renamed over its target, and the folder flushed after the last rename
// into it. Skipped where the shim cannot be preloaded (under an emulator).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;

struct call {
    std::string what;  // fdatasync, fsync or rename
    std::string path;  // the file synced, or the file renamed
    std::string to;    // the rename's target
};

// Runs `program` with the shim preloaded; the calls it logged, in order.
std::vector<call> logged_calls(const std::string& program, const std::vector<std::string>& args,
                               const fs::path& cwd, const fs::path& log) {
    fs::remove(log);
    // A sanitized tool would refuse a library loaded ahead of its runtime.
    const char* asan = getenv("ASAN_OPTIONS");
    const std::string asan_options = asan == nullptr ? "" : asan;
    setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
    setenv("TAVREL_SYNC_LOG", log.c_str(), 1);
    setenv("LD_PRELOAD", TAVREL_SYNC_SHIM, 1);
    const run_result r = run_program(program, args, cwd);
    unsetenv("LD_PRELOAD");
    unsetenv("TAVREL_SYNC_LOG");
    if (asan == nullptr) {
        unsetenv("ASAN_OPTIONS");
    } else {
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
    }
    EXPECT_EQ(r.exit_code, 0) << program << ": " << r.err;
    std::vector<call> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        call c;
        const std::size_t a = line.find('\t');
        const std::size_t b = line.find('\t', a + 1);
        c.what = line.substr(0, a);
        c.path = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        c.to = b == std::string::npos ? "" : line.substr(b + 1);
        calls.push_back(c);
    }
    return calls;
}

// What is wrong with the calls that put `targets` in place in `folder`; ""
// when each target's new file was flushed before its rename and the folder
// after the last rename.
std::string durability_fault(const std::vector<call>& calls, const std::vector<fs::path>& targets,
                             const fs::path& folder) {
    std::size_t last_rename = 0;
    for (const fs::path& target : targets) {
        std::size_t renamed = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].what == "rename" && calls[i].to == target.string()) {
                renamed = i;
            }
        }
        if (renamed == calls.size()) {
            return target.string() + ": never renamed into place";
        }
        last_rename = std::max(last_rename, renamed);
        bool flushed = false;
        for (std::size_t i = 0; i < renamed; ++i) {
            flushed = flushed || ((calls[i].what == "fdatasync" || calls[i].what == "fsync") &&
                                  calls[i].path == calls[renamed].path);
        }
        if (!flushed) {
            return target.string() + ": renamed from " + calls[renamed].path +
                   " before that file was flushed";
        }
    }
    for (std::size_t i = last_rename + 1; i < calls.size(); ++i) {
        if (calls[i].what == "fsync" && calls[i].path == folder.string()) {
            return "";
        }
    }
    return folder.string() + ": not flushed after the last rename into it";
}

TEST(SyncOrder, FilesAreFlushedBeforeTheirRenameAndTheFolderAfterTheLast) {
#ifdef TAVREL_EMULATED
    GTEST_SKIP() << "the emulator would preload the shim into itself";
#endif
    scratch_dir dir;
    const fs::path root = fs::canonical(dir.path);
    const fs::path log = root / "calls.log";
    const std::vector<testkit::fl4_file> sounds = {
        {"opening.wv5", testkit::encode_wv5a(std::vector<std::int16_t>(3000, 100), 1, 22050)},
        {"battle.wv3", testkit::encode_wv3(testkit::make_tune(3000, 1, 22050), 1, 22050)},
    };
    ASSERT_TRUE(testkit::write_file((root / "game.fl4").string(), testkit::make_fl4(sounds)));
    ASSERT_TRUE(
        testkit::write_file((root / "battle.wav").string(),
                            testkit::wav_file(testkit::make_tune(2000, 1, 22050), 1, 22050)));
    const fs::path wavs = root / "wavs";
    fs::create_directory(wavs);
    // Older files under the WAV names: replacing them must be durable.
    ASSERT_TRUE(testkit::write_file((wavs / "opening.wav").string(), bytes(100, 1)));
    ASSERT_TRUE(testkit::write_file((wavs / "battle.wav").string(), bytes(100, 2)));

    const std::vector<call> extracted = logged_calls(TAVREL_EXE, {"../game.fl4"}, wavs, log);
    if (extracted.empty()) {
        GTEST_SKIP() << "the shim was not loaded (a static or emulated program?)";
    }
    EXPECT_EQ(durability_fault(extracted, {wavs / "opening.wav", wavs / "battle.wav"}, wavs), "");

    const std::vector<call> rebuilt =
        logged_calls(TAVREL_PACK_EXE, {"game.fl4", "--from", "game.fl4", "battle.wav"}, root, log);
    EXPECT_EQ(durability_fault(rebuilt, {root / "game.fl4"}, root), "");

    // A new archive is flushed as well: tavrel-pack's output is always durable.
    const std::vector<call> made =
        logged_calls(TAVREL_PACK_EXE, {"new.fl4", "battle.wav"}, root, log);
    EXPECT_EQ(durability_fault(made, {root / "new.fl4"}, root), "");
}

}  // namespace
}  // namespace tavrel
