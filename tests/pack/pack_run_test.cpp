// tavrel-pack run in-process in a fresh working folder, so that it runs
// under Wine too: the slips that would put an archive over the user's work
// are refused and change nothing, and GAME is rebuilt in its own place
// (Windows replaces no file that is still open).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "support/pack_in_process.h"
#include "support/test_support.h"
#include "wav_writer.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;
using testkit::make_fl4;

// The status and the messages of one run.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
    return run_pack_in_process(args);
}

struct pack_dir {
    scratch_dir dir;
    working_dir here{dir.path};
    bytes game =
        make_fl4({{"tone.wv3", testkit::encode_wv3(std::vector<std::int16_t>(140, 9), 1, 22050)},
                  {"readme.txt", bytes{'h', 'i'}}});
    pack_dir() {
        EXPECT_TRUE(testkit::write_file("game.fl4", game));
        EXPECT_TRUE(testkit::write_file(
            "tone.wav", testkit::wav_file(std::vector<std::int16_t>(500, 800), 1, 22050)));
    }
};

// A run that tavrel-pack refuses: its arguments and the whole message.
struct refusal {
    std::vector<std::string> args;
    std::string err;
};

// Each run is refused with its message and status 1, and leaves the folder's
// files as they were.
void expect_refused(const std::vector<refusal>& cases, const std::filesystem::path& folder) {
    const auto before = files_in(folder);
    for (const refusal& c : cases) {
        const auto [status, err] = run(c.args);
        EXPECT_EQ(err, c.err) << c.args[0];
        EXPECT_EQ(status, 1) << c.args[0];
        EXPECT_EQ(files_in(folder), before) << c.args[0];
    }
}

// Every OUT that can be no file is refused before the first input is read:
// each of these runs names a WAV that is no WAV, so a refusal that came
// later would give that input's message instead.
TEST(PackRun, WhatCanBeNoFileIsRefusedBeforeAnyInputIsRead) {
    const std::string p = "tavrel-pack: ";
    const std::vector<refusal> cases = {
        {{"", "bad/tone.wav"}, p + ": an empty name, not a file\n"},
        {{"", "--from", "game.fl4", "bad/tone.wav"}, p + ": an empty name, not a file\n"},
        {{"folder.fl4", "bad/tone.wav"}, p + "folder.fl4: not a file: a folder stands there\n"},
        {{"folder.fl4", "--force", "--from", "game.fl4", "bad/tone.wav"},
         p + "folder.fl4: not a file: a folder stands there\n"},
        {{".", "--force", "bad/tone.wav"}, p + ".: not a file: a folder stands there\n"},
#ifdef _WIN32
        {{"CONIN$", "bad/tone.wav"}, p + "CONIN$: a device name, not a file\n"},
        {{"conout$", "--from", "game.fl4", "bad/tone.wav"},
         p + "conout$: a device name, not a file\n"},
        {{"sub\\CONOUT$ .", "bad/tone.wav"}, p + "sub\\CONOUT$ .: a device name, not a file\n"},
        {{"lpt9.fl4", "--force", "bad/tone.wav"}, p + "lpt9.fl4: a device name, not a file\n"},
#endif
    };
    pack_dir d;
    std::filesystem::create_directory("folder.fl4");
    std::filesystem::create_directory("bad");
    ASSERT_TRUE(testkit::write_file("bad/tone.wav", bytes{'n', 'o'}));
    expect_refused(cases, d.dir.path);
}

TEST(PackRun, SlipsChangeNothing) {
    const std::string p = "tavrel-pack: ";
    const std::vector<refusal> cases = {
        {{"tone.wav", "tone.wav"},
         p + "tone.wav: is the same file as the input tone.wav; nothing written\n"},
        {{"./tone.wav", "--force", "tone.wav"},
         p + "./tone.wav: is the same file as the input tone.wav; nothing written\n"},
        {{"game.fl4", "tone.wav"},
         p + "game.fl4: a file stands there already; --force replaces it\n"},
        {{"tone.wav", "--from", "game.fl4", "tone.wav"},
         p + "tone.wav: is the same file as the input tone.wav; nothing written\n"},
        // OUT forgotten in a rebuild: the first input takes its place.
        {{"kept.wav", "--from", "game.fl4", "tone.wav"},
         p + "kept.wav: a file stands there already; --force replaces it\n"},
        {{"kept.wav", "--from", "other.fl4", "tone.wav"},
         p + "kept.wav: a file stands there already; --force replaces it\n"},
#ifdef _WIN32
        {{"aux.fl4", "tone.wav"}, p + "aux.fl4: a device name, not a file\n"},
        {{"NUL", "--from", "game.fl4", "tone.wav"}, p + "NUL: a device name, not a file\n"},
#endif
    };
    pack_dir d;
    ASSERT_TRUE(testkit::write_file("kept.wav", bytes{'k', 'e', 'p', 't'}));
    expect_refused(cases, d.dir.path);
}

// With --force a rebuild replaces another file under OUT, as a new archive does.
TEST(PackRun, ForceLetsARebuildReplaceAnotherFile) {
    pack_dir d;
    ASSERT_TRUE(testkit::write_file("old.fl4", bytes{'o', 'l', 'd'}));
    const auto [status, err] = run({"old.fl4", "--force", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(d.dir.path / "old.fl4").size() - d.game.size(), 3u * 72u);
    EXPECT_EQ(read_bytes(d.dir.path / "game.fl4"), d.game);
}

#ifndef _WIN32  // FIFOs
// A rename would put the archive in the place of a FIFO (or, as root, of a
// device node): what is no regular file is never replaced, --force or not.
TEST(PackRun, WhatIsNoFileIsNeverReplaced) {
    pack_dir d;
    ASSERT_EQ(mkfifo("pipe.fl4", 0600), 0);
    const auto [status, err] = run({"pipe.fl4", "--force", "tone.wav"});
    EXPECT_EQ(err, "tavrel-pack: pipe.fl4: not a file: a device or a FIFO stands there\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(std::filesystem::is_fifo(d.dir.path / "pipe.fl4"));
}
#endif

#ifndef _WIN32  // symbolic links
// A link under OUT is written through, as editors do: the file at the end of
// its chain is replaced and the links stay. A link to GAME is GAME, so the
// rebuild is the one in place; a link to no file is refused.
TEST(PackRun, WritesThroughALinkAndKeepsIt) {
    namespace fs = std::filesystem;
    pack_dir d;
    fs::create_directory("sub");
    fs::create_symlink("../game.fl4", "sub/one.fl4");  // relative to the link's folder
    fs::create_symlink("sub/one.fl4", "link.fl4");
    const auto [status, err] = run({"link.fl4", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(status, 0);
    EXPECT_EQ(fs::read_symlink("link.fl4"), "sub/one.fl4");
    EXPECT_EQ(fs::read_symlink("sub/one.fl4"), "../game.fl4");
    EXPECT_EQ(read_bytes(d.dir.path / "game.fl4").size() - d.game.size(), 3u * 72u);
    EXPECT_EQ(files_in(d.dir.path).size(), 4u) << "no temporary file left";

    // A new archive through a link to an older one, with --force.
    ASSERT_TRUE(testkit::write_file("old.fl4", bytes{'o', 'l', 'd'}));
    fs::create_symlink("old.fl4", "new.fl4");
    const auto [forced, forced_err] = run({"new.fl4", "--force", "tone.wav"});
    EXPECT_EQ(forced_err, "");
    ASSERT_EQ(forced, 0);
    EXPECT_TRUE(fs::is_symlink("new.fl4"));
    EXPECT_GT(read_bytes(d.dir.path / "old.fl4").size(), 3u);
}

TEST(PackRun, ALinkToNoFileIsRefused) {
    namespace fs = std::filesystem;
    pack_dir d;
    fs::create_symlink("nowhere.fl4", "dangling.fl4");
    fs::create_symlink("tone.wav", "wav.fl4");
    const std::vector<refusal> cases = {
        {{"dangling.fl4", "--force", "tone.wav"},
         "tavrel-pack: dangling.fl4: a link that leads to no file\n"},
        {{"dangling.fl4", "--from", "game.fl4", "tone.wav"},
         "tavrel-pack: dangling.fl4: a link that leads to no file\n"},
        {{"wav.fl4", "--force", "--from", "game.fl4", "tone.wav"},
         "tavrel-pack: wav.fl4: is the same file as the input tone.wav; nothing written\n"},
    };
    const auto before = files_in(d.dir.path);
    expect_refused(cases, d.dir.path);
    EXPECT_FALSE(fs::exists(d.dir.path / "nowhere.fl4"));
    // Links that lead round in a loop (left out of the listing, which follows links).
    fs::create_symlink("loop-b.fl4", "loop-a.fl4");
    fs::create_symlink("loop-a.fl4", "loop-b.fl4");
    const auto [status, err] = run({"loop-a.fl4", "--force", "tone.wav"});
    EXPECT_EQ(err, "tavrel-pack: loop-a.fl4: a link that leads to no file\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(fs::is_symlink("loop-a.fl4"));
    EXPECT_TRUE(fs::is_symlink("loop-b.fl4"));
    fs::remove("loop-a.fl4");
    fs::remove("loop-b.fl4");
    EXPECT_EQ(files_in(d.dir.path), before);
}
#endif

TEST(PackRun, RebuildsGameInItsOwnPlace) {
    pack_dir d;
    const auto [status, err] = run({"game.fl4", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(status, 0);
    const auto files = files_in(d.dir.path);
    ASSERT_EQ(files.size(), 2u) << "no temporary file left";
    const bytes rebuilt = read_bytes(d.dir.path / "game.fl4");
    EXPECT_NE(rebuilt, d.game);
    EXPECT_EQ(rebuilt.size() - d.game.size(), 3u * 72u) << "the tone's three more blocks";
}

// An input path that goes up and down again names the file it reaches:
// se/../bgm/x.wav is bgm/x.wav, not se/x.wav nor both of their name.
TEST(PackRun, AnInputPathWithDotDotInItsMiddle) {
    scratch_dir dir;
    working_dir here(dir.path);
    const bytes quiet = testkit::encode_wv3(std::vector<std::int16_t>(140, 0), 1, 22050);
    const bytes game = make_fl4({{"se/x.wv3", quiet}, {"bgm/x.wv3", quiet}});
    ASSERT_TRUE(testkit::write_file("game.fl4", game));
    std::filesystem::create_directories("se");
    std::filesystem::create_directories("bgm");
    ASSERT_TRUE(testkit::write_file(
        "bgm/x.wav", testkit::wav_file(std::vector<std::int16_t>(500, 800), 1, 22050)));
    const auto [status, err] = run({"r.fl4", "--from", "game.fl4", "se/../bgm/x.wav"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(status, 0);
    // The first entry kept, byte for byte, right after the header.
    const bytes rebuilt = read_bytes(dir.path / "r.fl4");
    ASSERT_GT(rebuilt.size(), 28 + quiet.size());
    EXPECT_EQ(bytes(rebuilt.begin() + 28, rebuilt.begin() + 28 + quiet.size()), quiet);
    EXPECT_EQ(rebuilt.size() - game.size(), 3u * 72u) << "the second entry is the longer tone";
}

}  // namespace
}  // namespace tavrel
