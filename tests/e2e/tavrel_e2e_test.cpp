// The built tool, run as a child process in a fresh directory: exact console
// bytes, exit status and the files it leaves.
#ifndef _WIN32
#include <unistd.h>  // geteuid
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/test_support.h"
#include "tone.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::fl4_file;
using testkit::make_fl4;

class ToolRun : public ::testing::Test {
  protected:
    tool_under_test tool = built_tool(TAVREL_EXE);
    scratch_dir dir;

    // Runs the tool in the scratch directory and checks what holds on every
    // run: exit status 0 and nothing on standard error.
    std::string run(const std::vector<std::string>& args) {
        const run_result r = run_tool(tool, args, dir.path);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.signal, 0);
        if (!tool.windows) {
            EXPECT_EQ(r.err, "");  // Wine may chatter on standard error
        }
        return r.out;
    }
    std::string expect(const std::string& text) { return console_bytes(tool, text); }

    void put(const std::string& name, const bytes& data) {
        ASSERT_TRUE(testkit::write_file((dir.path / name).string(), data));
    }
};

TEST_F(ToolRun, WrongNumberOfArgumentsShowsUsage) {
    const std::string usage =
        banner() + sjis("\n  usage : tavrel [*.FL4ファイル名（フルパス指定）]\n");
    put("a.fl4", make_fl4({{"x.y", testkit::wv3_entry(1, 2, 22050, {})}}));
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"a.fl4", "a.fl4"}, {"a", "b", "c"}}) {
        EXPECT_EQ(run(args), expect(usage)) << args.size();
    }
    EXPECT_EQ(files_in(dir.path).size(), 1u);  // nothing extracted
}

TEST_F(ToolRun, PathThatCannotBeReadAsAFile) {
    fs::create_directory(dir.path / "folder.fl4");
    std::vector<std::string> paths = {"missing.fl4", "folder.fl4", ""};
    if (!tool.windows) {
        paths.push_back("\x83\x5C\x95\x5C \x82\xA0.fl4");  // Shift_JIS bytes, as typed
        paths.push_back((dir.path / "missing.fl4").string());
    }
    for (const std::string& path : paths) {
        EXPECT_EQ(run({path}), expect(banner() + cannot_open(path))) << path;
    }
}

// Windows device names open as streams that are no file on disk, with or
// without an extension; elsewhere /dev holds the devices (HostilePaths).
TEST_F(ToolRun, DeviceNamesCannotBeOpened) {
    if (!tool.windows) {
        GTEST_SKIP() << "Windows device names";
    }
    for (const std::string path : {"NUL", "nul.fl4", "CON", "COM1", "AUX.fl4"}) {
        EXPECT_EQ(run({path}), expect(banner() + cannot_open(path))) << path;
    }
}

TEST_F(ToolRun, FileThatIsNoArchive) {
    put("notes.txt", bytes(100, 'x'));
    put("tiny.fl4", bytes{'F', 'L', '4', '.', '0', 0});
    for (const std::string name : {"notes.txt", "tiny.fl4"}) {
        EXPECT_EQ(run({name}), expect(banner() + sjis("ファイル ") + name +
                                      sjis(" は FL4.0 アーカイブではありません.\n")));
    }
}

struct sample_entry {
    std::string name;
    bytes data;
    std::string output;  // empty: not decodable
};

std::vector<sample_entry> sample_entries() {
    const auto mono = testkit::make_tone(22050 / 4, 1, 22050, 440.0);
    const auto stereo = testkit::make_tone(44100 / 4, 2, 44100, 330.0);
    return {
        {"title.theme.wv3", testkit::encode_wv3(mono, 1, 22050), "title.theme.wav"},
        {"battle\x81\x95.v2.wv3", testkit::encode_wv3(stereo, 2, 44100),
         "battle\x81\x95.v2.wav"},  // "battle＆.v2"
        {"town.wv5", testkit::encode_wv5a(mono, 1, 22050), "town.wav"},
        {"\x83\x5C\x95\x5C", testkit::encode_wv5a(stereo, 2, 44100), "\x83\x5C\x95\x5C.wav"},
        {"readme.txt", bytes{'h', 'e', 'l', 'l', 'o'}, ""},
        {"cut.wv3", bytes{'W', 'V', '3', '.', '0', 0, 38}, ""},
    };
}

TEST_F(ToolRun, ExtractsEveryDecodableEntry) {
    const std::vector<sample_entry> entries = sample_entries();
    std::vector<fl4_file> files;
    for (const sample_entry& e : entries) {
        files.push_back({e.name, e.data});
    }
    fs::create_directory(dir.path / "in");
    put("in/music.fl4", make_fl4(files, 16));

    std::string text = banner() + count_line("in/music.fl4", 6);
    std::uint32_t position = 28;
    std::vector<std::pair<std::string, bytes>> want = {{"in/music.fl4", {}}};
    for (const sample_entry& e : entries) {
        const auto size = static_cast<std::uint32_t>(e.data.size());
        text += entry_line(e.name, position - 16, size);
        text += e.output.empty() ? not_decodable() : written;
        if (!e.output.empty()) {
            want.emplace_back(stored_name(tool.windows, e.output), wav_of(e.data));
            ASSERT_GT(want.back().second.size(), 44u) << e.name;
        }
        position += size;
    }
    text += finished();
    EXPECT_EQ(run({"in/music.fl4"}), expect(text));

    auto got = files_in(dir.path);
    std::sort(want.begin(), want.end());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first);
        if (want[i].first != "in/music.fl4") {
            EXPECT_EQ(got[i].second, want[i].second) << want[i].first;
        }
    }
}

// Sounds whose samples are worked out by hand, so the files are checked
// byte for byte without the decoders' help.
TEST_F(ToolRun, KnownSoundsGiveKnownFiles) {
    // WV5A mono at 22,050 Hz: a literal run of deltas 1, 2, 3 gives 1, 3, 6.
    const bytes wv5a = {'W', 'V', '5', 'A', 1, 0, 0x22, 0x56, 0,    0,    3,   0,
                        0,   0,   1,   0,   0, 0, 0x00, 0x03, 0x01, 0x02, 0x03};
    // WV3.0 stereo at 44,100 Hz, one block: codes 1, 2 left and 3, 4 right
    // under filter 0, shift 0, then silence.
    bytes wv3 = {'W', 'V', '3', '.', '0', 0, 38, 0, 0, 0, 2, 0, 4, 0, 0x44, 0xAC, 0, 0};
    wv3.resize(26, 0);
    wv3.insert(wv3.end(), {1, 0, 0, 0});  // block_count
    wv3.resize(38, 0);
    bytes block(72, 0);
    block[2] = 0x21;
    block[37] = 0x43;
    wv3.insert(wv3.end(), block.begin(), block.end());
    put("k.fl4", make_fl4({{"five.a", wv5a}, {"three.s", wv3}}));

    EXPECT_EQ(run({"k.fl4"}),
              expect(banner() + count_line("k.fl4", 2) + entry_line("five.a", 0, 23) + written +
                     entry_line("three.s", 23, 110) + written + finished()));
    const bytes five = {'R', 'I', 'F',  'F',  42, 0, 0, 0, 'W', 'A', 'V', 'E',  'f',
                        'm', 't', ' ',  16,   0,  0, 0, 1, 0,   1,   0,   0x22, 0x56,
                        0,   0,   0x44, 0xAC, 0,  0, 2, 0, 16,  0,   'd', 'a',  't',
                        'a', 6,   0,    0,    0,  1, 0, 3, 0,   6,   0};
    EXPECT_EQ(read_bytes(dir.path / "five.wav"), five);
    bytes three = {'R', 'I',  'F',  'F',  0x3C, 1, 0, 0, 'W', 'A', 'V', 'E',  'f',
                   'm', 't',  ' ',  16,   0,    0, 0, 1, 0,   2,   0,   0x44, 0xAC,
                   0,   0,    0x10, 0xB1, 2,    0, 4, 0, 16,  0,   'd', 'a',  't',
                   'a', 0x18, 1,    0,    0,    1, 0, 3, 0,   2,   0,   4,    0};
    three.resize(44 + 280, 0);
    EXPECT_EQ(read_bytes(dir.path / "three.wav"), three);
}

// On Windows rename() cannot replace a file, so another call does it; on both
// systems the old file must give way to the new one.
TEST_F(ToolRun, AnOlderFileOfTheSameNameIsReplaced) {
    const bytes sound = testkit::wv3_entry(2, 4, 44100, {});
    put("song.wav", bytes(500, 9));
    put("s.fl4", make_fl4({{"song.x", sound}}));
    EXPECT_EQ(run({"s.fl4"}), expect(banner() + count_line("s.fl4", 1) +
                                     entry_line("song.x", 0, 38) + written + finished()));
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::pair<std::string, bytes>>{{"s.fl4", read_bytes(dir.path / "s.fl4")},
                                                          {"song.wav", wav_of(sound)}}));
}

// Hidden temporary files that interrupted or concurrent runs left behind are
// neither overwritten nor in the way, however many there are.
TEST_F(ToolRun, StaleTemporaryFilesStayAndNeverStopAWrite) {
    const bytes sound = testkit::wv3_entry(2, 4, 44100, {});
    put("s.fl4", make_fl4({{"song.x", sound}}));
    std::vector<std::pair<std::string, bytes>> want = {{"s.fl4", read_bytes(dir.path / "s.fl4")},
                                                       {"song.wav", wav_of(sound)}};
    for (int n = 0; n < 150; ++n) {
        for (const std::string& name :
             {".tavrel-" + std::to_string(n) + ".tmp", ".tavrel-" + std::to_string(n) + "-0.tmp"}) {
            put(name, bytes(name.begin(), name.end()));
            want.emplace_back(name, bytes(name.begin(), name.end()));
        }
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(run({"s.fl4"}), expect(banner() + count_line("s.fl4", 1) +
                                     entry_line("song.x", 0, 38) + written + finished()));
    EXPECT_EQ(files_in(dir.path), want);
}

// A read-only file (the read-only attribute on Windows) is not replaced: the
// entry's line says so, and no copy of it or of the new file remains.
TEST_F(ToolRun, AReadOnlyFileIsNotReplaced) {
#ifndef _WIN32
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may write any file; ProtectedTargets runs as another user";
    }
#endif
    const bytes sound = testkit::wv3_entry(2, 4, 44100, {});
    put("s.fl4", make_fl4({{"kept.x", sound}, {"new.x", sound}}));
    put("kept.wav", bytes(500, 9));
    fs::permissions(dir.path / "kept.wav", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(run({"s.fl4"}),
              expect(banner() + count_line("s.fl4", 2) + entry_line("kept.x", 0, 38) +
                     not_written() + entry_line("new.x", 38, 38) + written + finished()));
    EXPECT_EQ(files_in(dir.path), (std::vector<std::pair<std::string, bytes>>{
                                      {"kept.wav", bytes(500, 9)},
                                      {"new.wav", wav_of(sound)},
                                      {"s.fl4", read_bytes(dir.path / "s.fl4")}}));
}

// The archive being read is never replaced by one of its own entries'
// files, by whatever spelling or link the walk reaches it: that entry's line
// says it was not written, and the archive keeps every byte. The other
// entries are written as ever.
TEST_F(ToolRun, TheArchiveBeingReadIsNeverReplaced) {
    const bytes sound = testkit::wv3_entry(2, 4, 44100, {});
    const bytes archive = make_fl4({{"self.wv3", sound}, {"other.wv3", sound}});
    const std::string lines = entry_line("self.wv3", 0, 38) + not_written() +
                              entry_line("other.wv3", 38, 38) + written + finished();
    struct spelling {
        const char* what;
        std::string archive;  // the archive's file, holding the bytes
        std::string typed;    // the path tavrel is given
        std::string link;     // a link made first: link -> archive ("" for none)
        bool hard;            // a hard link, else a symbolic one
        bool posix_only;
    };
    const spelling cases[] = {
        {"its own name", "self.wav", "self.wav", "", false, false},
        {"another spelling", "self.wav", "./sub/../self.wav", "", false, false},
        {"an absolute path", "self.wav", (dir.path / "self.wav").string(), "", false, false},
        {"through a link to it", "self.wav", "game.fl4", "game.fl4", false, true},
        {"a link under the file's name", "game.fl4", "game.fl4", "self.wav", false, true},
        {"a second name of it", "game.fl4", "game.fl4", "self.wav", true, true},
    };
    for (const spelling& c : cases) {
        if (c.posix_only && tool.windows) {
            continue;
        }
        fs::remove_all(dir.path);
        fs::create_directories(dir.path / "sub");
        put(c.archive, archive);
        if (!c.link.empty() && c.hard) {
            fs::create_hard_link(dir.path / c.archive, dir.path / c.link);
        } else if (!c.link.empty()) {
            fs::create_symlink(c.archive, dir.path / c.link);
        }
        EXPECT_EQ(run({c.typed}), expect(banner() + count_line(c.typed, 2) + lines)) << c.what;
        EXPECT_EQ(read_bytes(dir.path / c.archive), archive) << c.what;
        EXPECT_EQ(read_bytes(dir.path / "other.wav"), wav_of(sound)) << c.what;
    }
}

TEST_F(ToolRun, AnArchiveWhoseEntriesAllFailStillEndsNormally) {
    put("bad.fl4", make_fl4({{"a.x", bytes(10, 1)}, {"b.x", {}}}));
    EXPECT_EQ(run({"bad.fl4"}),
              expect(banner() + count_line("bad.fl4", 2) + entry_line("a.x", 0, 10) +
                     not_decodable() + entry_line("b.x", 10, 0) + not_decodable() + finished()));
}

}  // namespace
}  // namespace tavrel
