// tavrel-pack run in-process in a fresh working folder, so that it runs
// under Wine too: the slips that would put an archive over the user's work
// are refused and change nothing, and GAME is rebuilt in its own place
// (Windows replaces no file that is still open).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "platform/platform.h"
#include "support/pack_in_process.h"
#include "support/test_support.h"
#include "tone.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;
using testkit::make_fl4;

// The status and the messages of one run.
std::pair<int, std::string> run(const std::vector<std::string>& args,
                                const pack::run_hooks& hooks = {}) {
    return run_pack_in_process(args, hooks);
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
    [[maybe_unused]] const std::string long_name(300, 'n');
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
#else
        {{"pipe.fl4", "--force", "bad/tone.wav"},
         p + "pipe.fl4: not a file: a device or a FIFO stands there\n"},
        {{"pipe.fl4", "--from", "game.fl4", "bad/tone.wav"},
         p + "pipe.fl4: not a file: a device or a FIFO stands there\n"},
        {{"/dev/null", "--force", "bad/tone.wav"},
         p + "/dev/null: not a file: a device or a FIFO stands there\n"},
        // A name longer than a file system takes (255 bytes a part).
        {{long_name, "bad/tone.wav"}, p + long_name + ": the name is too long\n"},
        {{"sub/" + long_name, "--from", "game.fl4", "bad/tone.wav"},
         p + "sub/" + long_name + ": the name is too long\n"},
#endif
    };
    pack_dir d;
#ifndef _WIN32
    ASSERT_EQ(mkfifo("pipe.fl4", 0600), 0);
    std::filesystem::create_directory("sub");
#endif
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
         p + "game.fl4: holds an FL4.0 archive: --from game.fl4 puts the inputs back into it; "
             "--force replaces it with a new archive of the inputs alone\n"},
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

// --force never makes a slip a loss: a WAV file is never replaced by an
// archive, and a new archive replaces an FL4.0 archive only when it keeps
// every entry's name. Each run names an input that is no WAV, so a refusal
// that came after any input was read would give that input's message.
TEST(PackRun, ForceReplacesNoWavAndNoArchiveItWouldShrink) {
    const std::string p = "tavrel-pack: ";
    const std::string wav_kept =
        ": holds a WAV file; an archive never replaces one, nothing written\n";
    const std::vector<refusal> cases = {
        {{"song.wav", "--force", "bad/tone.wav"}, p + "song.wav" + wav_kept},
        {{"song.wav", "--force", "--from", "game.fl4", "bad/tone.wav"}, p + "song.wav" + wav_kept},
        {{"song.fl4", "bad/tone.wav"}, p + "song.fl4" + wav_kept},  // the content, not the name
        {{"game.fl4", "--force", "bad/tone.wav"},
         p + "game.fl4: holds an FL4.0 archive whose entry readme.txt the new archive would "
             "lose: --from game.fl4 puts the inputs back into it; nothing written\n"},
        {{"three.fl4", "--force", "--format", "wv5a", "bad/b.wav"},
         p + "three.fl4: holds an FL4.0 archive whose entry a.wv5 and 1 more the new archive "
             "would lose: --from three.fl4 puts the inputs back into it; nothing written\n"},
        {{"cut.fl4", "--force", "bad/tone.wav"},
         p + "cut.fl4: holds an FL4.0 archive whose entries cannot be listed (directory record 2 "
             "of 2 lies past the end of the file); nothing written\n"},
    };
    pack_dir d;
    const bytes song = testkit::wav_file(std::vector<std::int16_t>(10, 1), 1, 8000);
    ASSERT_TRUE(testkit::write_file("song.wav", song));
    ASSERT_TRUE(testkit::write_file("song.fl4", song));
    const bytes quiet = testkit::encode_wv5a(std::vector<std::int16_t>(140, 0), 1, 22050);
    ASSERT_TRUE(testkit::write_file(
        "three.fl4", make_fl4({{"a.wv5", quiet}, {"b.wv5", quiet}, {"c.wv5", quiet}})));
    bytes cut = d.game;
    cut.resize(cut.size() - 1);  // the last record cut short
    ASSERT_TRUE(testkit::write_file("cut.fl4", cut));
    std::filesystem::create_directory("bad");
    ASSERT_TRUE(testkit::write_file("bad/tone.wav", bytes{'n', 'o'}));
    ASSERT_TRUE(testkit::write_file("bad/b.wav", bytes{'n', 'o'}));
    expect_refused(cases, d.dir.path);
}

// The same archive made again, perhaps with tracks added, loses nothing:
// --force lets it replace the one made before.
TEST(PackRun, ForceReplacesAnArchiveWhoseEntriesItKeeps) {
    pack_dir d;
    ASSERT_TRUE(testkit::write_file(
        "more.wav", testkit::wav_file(std::vector<std::int16_t>(300, -800), 1, 22050)));
    ASSERT_EQ(run({"mine.fl4", "tone.wav"}).first, 0);
    const bytes first = read_bytes(d.dir.path / "mine.fl4");
    const auto [status, err] = run({"mine.fl4", "--force", "more.wav", "tone.wav"});
    EXPECT_EQ(err, "");
    ASSERT_EQ(status, 0);
    EXPECT_GT(read_bytes(d.dir.path / "mine.fl4").size(), first.size());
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
        // Before GAME is read: tone.wav as GAME would be "not an FL4.0 archive".
        {{"dangling.fl4", "--from", "tone.wav", "tone.wav"},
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
    EXPECT_EQ(err, "tavrel-pack: loop-a.fl4: a chain of more than 40 links, or links in a loop\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(fs::is_symlink("loop-a.fl4"));
    EXPECT_TRUE(fs::is_symlink("loop-b.fl4"));
    fs::remove("loop-a.fl4");
    fs::remove("loop-b.fl4");
    EXPECT_EQ(files_in(d.dir.path), before);
}

// 40 links in a chain are followed, as Linux follows them; a 41st is refused.
TEST(PackRun, AChainOfFortyLinksAndNoMore) {
    namespace fs = std::filesystem;
    pack_dir d;
    fs::create_directory("links");
    fs::create_symlink("../game.fl4", "links/0");
    for (int i = 1; i <= 40; ++i) {
        fs::create_symlink(std::to_string(i - 1), "links/" + std::to_string(i));
    }
    const auto [refused, refused_err] = run({"links/40", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(refused_err,
              "tavrel-pack: links/40: a chain of more than 40 links, or links in a loop\n");
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(read_bytes(d.dir.path / "game.fl4"), d.game);
    const auto [status, err] = run({"links/39", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(err, "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_bytes(d.dir.path / "game.fl4").size() - d.game.size(), 3u * 72u);
}
#endif

// A run locks the file it will replace from its start to its end, and reads
// GAME under a shared lock, so that a second run on that file stops at once
// (here the lock is the test's, as a run in another process would hold it).
TEST(PackRun, ASecondRunOnTheSameFileStopsAtOnce) {
    using kind = platform::file_lock::kind;
    const std::string busy = ": another run of tavrel-pack is writing it; nothing written\n";
    const struct {
        const char* locked;
        kind how;
        refusal run;
    } cases[] = {
        {"game.fl4",
         kind::exclusive,
         {{"game.fl4", "--from", "game.fl4", "tone.wav"}, "tavrel-pack: game.fl4" + busy}},
        {"game.fl4",
         kind::shared,
         {{"./game.fl4", "--from", "game.fl4", "tone.wav"}, "tavrel-pack: ./game.fl4" + busy}},
        {"game.fl4",
         kind::exclusive,
         {{"r.fl4", "--from", "game.fl4", "tone.wav"}, "tavrel-pack: game.fl4" + busy}},
        {"old.fl4",
         kind::shared,
         {{"old.fl4", "--force", "tone.wav"}, "tavrel-pack: old.fl4" + busy}},
        {"old.fl4",
         kind::exclusive,
         {{"old.fl4", "--force", "--from", "game.fl4", "tone.wav"}, "tavrel-pack: old.fl4" + busy}},
    };
    pack_dir d;
    ASSERT_TRUE(testkit::write_file("old.fl4", bytes{'o', 'l', 'd'}));
    for (const auto& c : cases) {
        platform::file_lock lock;
        platform::os_error error;
        ASSERT_EQ(lock.take(c.locked, c.how, error), platform::file_lock::result::taken);
        expect_refused({c.run}, d.dir.path);
    }
    // Reading GAME beside another reader is no conflict.
    platform::file_lock reader;
    platform::os_error error;
    ASSERT_EQ(reader.take("game.fl4", kind::shared, error), platform::file_lock::result::taken);
    const auto [status, err] = run({"r.fl4", "--from", "game.fl4", "tone.wav"});
    EXPECT_EQ(err, "");
    EXPECT_EQ(status, 0);
}

// What another program does to GAME or OUT between the reading and the
// commit (done here by the test at that moment) keeps the archive from its
// place: nothing is written and what stands there is kept.
TEST(PackRun, AFileChangedMeanwhileIsKept) {
    namespace fs = std::filesystem;
    const auto append_to = [](const char* file) {
        return [file] { std::ofstream(file, std::ios::binary | std::ios::app) << "more"; };
    };
    const auto write = [](const char* file) {
        return [file] {
            ASSERT_TRUE(testkit::write_file(file, bytes{'t', 'h', 'e', 'i', 'r', 's'}));
        };
    };
    [[maybe_unused]] const auto put_another = [](const char* file) {
        return [file] {
            ASSERT_TRUE(testkit::write_file("another", bytes{'a', 'n', 'o', 't', 'h', 'e', 'r'}));
            fs::rename("another", file);
        };
    };
    const std::string changed = ": changed while it was read; nothing written\n";
    const std::string appeared =
        ": a file appeared under this name meanwhile; it is kept, nothing written\n";
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::function<void()> meanwhile;
        std::string err;
    } cases[] = {
        {"GAME grown, in place",
         {"game.fl4", "--from", "game.fl4", "tone.wav"},
         append_to("game.fl4"),
         "tavrel-pack: game.fl4" + changed},
        {"GAME grown",
         {"r.fl4", "--from", "game.fl4", "tone.wav"},
         append_to("game.fl4"),
         "tavrel-pack: game.fl4" + changed},
        {"OUT appeared",
         {"new.fl4", "tone.wav"},
         write("new.fl4"),
         "tavrel-pack: new.fl4" + appeared},
        {"OUT appeared in a rebuild",
         {"new.fl4", "--from", "game.fl4", "tone.wav"},
         write("new.fl4"),
         "tavrel-pack: new.fl4" + appeared},
#ifndef _WIN32  // Windows replaces no file that is open
        {"GAME replaced",
         {"r.fl4", "--from", "game.fl4", "tone.wav"},
         put_another("game.fl4"),
         "tavrel-pack: game.fl4" + changed},
        {"OUT replaced",
         {"old.fl4", "--force", "tone.wav"},
         put_another("old.fl4"),
         "tavrel-pack: old.fl4: another file took this name meanwhile; it is kept, nothing "
         "written\n"},
#endif
    };
    for (const auto& c : cases) {
        pack_dir d;
        ASSERT_TRUE(testkit::write_file("old.fl4", bytes{'o', 'l', 'd'}));
        std::vector<std::pair<std::string, bytes>> then;
        pack::run_hooks hooks;
        hooks.before_commit = [&] {
            c.meanwhile();
            then = files_in(d.dir.path);
            std::erase_if(then, [](const auto& f) { return f.first.starts_with(".tavrel-"); });
        };
        const auto [status, err] = run(c.args, hooks);
        EXPECT_EQ(err, c.err) << c.what;
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_EQ(files_in(d.dir.path), then) << c.what << ": no temporary file left";
    }
}

// GAME cut short while it is read: its name and a reason for reading, not
// OUT's name.
TEST(PackRun, AGameCutShortWhileItIsReadIsSaidOfGame) {
    pack_dir d;
    pack::run_hooks hooks;
    // With one job the input is read when the rebuild reaches its entry,
    // the first: the text entry after it is still to be copied.
    hooks.encoding = [](const std::string&, bool finished) {
        if (!finished) {
            std::filesystem::resize_file("game.fl4", 100);
        }
    };
    const auto [status, err] =
        run({"r.fl4", "--from", "game.fl4", "--jobs", "1", "tone.wav"}, hooks);
    EXPECT_EQ(err,
              "tavrel-pack: game.fl4: cannot read the entries it keeps: it changed while it was "
              "read\n");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(std::filesystem::exists(d.dir.path / "r.fl4"));
    EXPECT_EQ(files_in(d.dir.path).size(), 2u) << "no temporary file left";
}

// GAME cut short before a job reads the entry whose loudness it matches:
// said of GAME and of that input, and nothing written.
TEST(PackRun, AGameCutShortBeforeTheEntryReplacedIsMeasured) {
    pack_dir d;
    pack::run_hooks hooks;
    hooks.encoding = [](const std::string&, bool finished) {
        if (!finished) {
            std::filesystem::resize_file("game.fl4", 40);
        }
    };
    const auto [status, err] = run(
        {"r.fl4", "--from", "game.fl4", "--jobs", "1", "--loudness", "match", "tone.wav"}, hooks);
    EXPECT_EQ(err, "tavrel-pack: game.fl4: cannot read the entry that tone.wav replaces\n");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(std::filesystem::exists(d.dir.path / "r.fl4"));
    EXPECT_EQ(files_in(d.dir.path).size(), 2u) << "no temporary file left";
}

// An input that is refused lets no input after it start: the one before it
// is held back until the refusal is known, and then finishes.
TEST(PackRun, NoInputStartsAfterOneIsRefused) {
    pack_dir d;
    for (const char* copy : {"c.wav", "d.wav"}) {
        std::filesystem::copy_file("tone.wav", copy);
    }
    ASSERT_TRUE(testkit::write_file("bad.wav", bytes{'n', 'o'}));
    std::mutex guard;
    std::condition_variable changed;
    std::set<std::string> started;
    bool refused = false;
    pack::run_hooks hooks;
    hooks.encoding = [&](const std::string& input, bool finished) {
        std::unique_lock<std::mutex> hold(guard);
        if (!finished) {
            started.insert(input);
        }
        if (input == "bad.wav" && finished) {
            refused = true;
            changed.notify_all();
        }
        if (input == "tone.wav" && !finished) {
            // Bounded only so that a fault cannot hang the suite.
            changed.wait_for(hold, std::chrono::seconds(20), [&] { return refused; });
        }
    };
    const auto [status, err] =
        run({"out.fl4", "--jobs", "2", "tone.wav", "bad.wav", "c.wav", "d.wav"}, hooks);
    EXPECT_EQ(err, "tavrel-pack: bad.wav: not a RIFF/WAVE file\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(started, (std::set<std::string>{"bad.wav", "tone.wav"}));
}

// Matching the loudness of the entries replaced, the jobs read them from
// GAME on their threads while the rebuild copies the entries kept: every
// input brought to its own entry's level, the archive that one job writes.
TEST(PackRun, JobsMeasureTheEntriesTheyReplaceBesideTheRebuild) {
    scratch_dir dir;
    working_dir here(dir.path);
    std::vector<testkit::fl4_file> files;
    std::vector<std::string> args = {"", "--from", "game.fl4", "--loudness", "match"};
    for (int i = 0; i < 24; ++i) {
        // Appended rather than "s" + ...: MinGW's GCC 12 takes that for an
        // overlapping copy.
        std::string stem = "s";
        stem += std::to_string(i);
        // Every entry a tone of its own level, the kept ones between.
        files.push_back(
            {stem + ".wv3",
             testkit::encode_wv3(
                 testkit::make_tone(22050, 1, 22050, 440 + 20 * i, 1000.0 + 450 * i), 1, 22050)});
        if (i % 2 == 0) {
            ASSERT_TRUE(testkit::write_file(
                stem + ".wav",
                testkit::wav_file(testkit::make_tone(22050, 1, 22050, 300, 6000), 1, 22050)));
            args.push_back(stem + ".wav");
        }
    }
    ASSERT_TRUE(testkit::write_file("game.fl4", make_fl4(files)));
    args[0] = "one.fl4";
    args.insert(args.begin() + 1, {"--jobs", "1"});
    const auto [one_status, one_err] = run(args);
    ASSERT_EQ(one_status, 0) << one_err;
    // One line an input, each to a level of its own.
    std::set<std::string> targets;
    for (std::size_t at = one_err.find("brought to "); at != std::string::npos;
         at = one_err.find("brought to ", at + 1)) {
        targets.insert(one_err.substr(at, 20));
    }
    EXPECT_EQ(targets.size(), 12u) << one_err;
    args[0] = "many.fl4";
    args[2] = "8";
    const auto [status, err] = run(args);
    EXPECT_EQ(err, one_err);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(read_bytes(dir.path / "many.fl4"), read_bytes(dir.path / "one.fl4"));
}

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
