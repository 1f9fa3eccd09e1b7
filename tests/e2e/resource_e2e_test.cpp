// Real resource failures, with the built tool run as a child process: an
// address-space limit that refuses allocations, a file-size limit that fills
// the disk mid-file, a console pipe that closes, paths that are no files.
// POSIX only: Windows has no such limits to set on a child.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sound/decode.h"
#include "support/expected_wav.h"
#include "support/test_support.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::append;
using testkit::fl4_dir_record;
using testkit::fl4_file;
using testkit::make_fl4;

constexpr std::uint64_t mib = 1024 * 1024;

// Standard error without the warnings AddressSanitizer prints when its
// allocator refuses a request; anything else (a leak report) stays.
std::string without_refusal_warnings(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = std::min(err.find('\n', start), err.size() - 1) + 1;
        const std::string line = err.substr(start, end - start);
        if (line.find("AddressSanitizer failed to allocate") == std::string::npos) {
            kept += line;
        }
        start = end;
    }
    return kept;
}

run_result run_tavrel(const fs::path& archive, const fs::path& cwd, const child_limits& limits,
                      const std::string& program = TAVREL_EXE) {
    run_result r = run_program(program, {archive.string()}, cwd, limits);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(under_asan ? without_refusal_warnings(r.err) : r.err, "");
    return r;
}

// One entry of a sparse archive: its name, where its bytes lie, its size and
// the bytes actually stored at its start (the rest is a hole, read as zeros).
struct sparse_entry {
    std::string name;
    std::uint32_t position;
    std::uint32_t size;
    bytes stored;
};

// Writes an archive whose entries may be far larger than the disk space it
// takes: only the header, the stored bytes and the directory are written.
void write_sparse_archive(const fs::path& path, const std::vector<sparse_entry>& entries,
                          std::uint32_t footer_offset) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const auto put = [&](std::uint64_t at, const bytes& b) {
        ASSERT_EQ(pwrite(fd, b.data(), b.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(b.size()));
    };
    put(0, testkit::fl4_header(0, 3072, footer_offset, static_cast<std::uint32_t>(entries.size())));
    bytes directory;
    for (const sparse_entry& e : entries) {
        put(e.position, e.stored);
        append(directory, fl4_dir_record(e.position, e.size, e.name));
    }
    put(std::uint64_t{footer_offset} + 3072, directory);
    ASSERT_EQ(close(fd), 0);
}

// A mono WV5A sound of `frames` samples from repeat runs of 65,535 samples:
// a few kilobytes that ask for a buffer of 2 x frames bytes.
bytes long_wv5a(std::uint32_t runs) {
    bytes stream;
    for (std::uint32_t i = 0; i < runs; ++i) {
        append(stream, {0x03, 0xFF, 0xFF, 0x01});
    }
    return testkit::wv5a_entry(1, 22050, runs * 65535u, static_cast<std::int32_t>(runs), stream);
}

// WV3.0 header for `blocks` silent blocks: the blocks are the archive's hole.
bytes silent_wv3_header(std::uint32_t blocks) {
    return testkit::wv3_entry(1, 2, 22050, {}, 38, blocks);
}

// Runs the tool with an address-space limit, or, under AddressSanitizer, with
// its allocator refusing every single request above 40 MiB.
run_result run_with_refused_allocations(const fs::path& archive, const fs::path& cwd,
                                        std::uint64_t limit) {
    if (!under_asan) {
        return run_tavrel(archive, cwd, {.address_space = limit, .file_size = {}, .user = {}});
    }
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string saved = options != nullptr ? options : "";
    const std::string refusing = saved + ":allocator_may_return_null=1:max_allocation_size_mb=40";
    setenv("ASAN_OPTIONS", refusing.c_str(), 1);  // read by the child only
    run_result r = run_tavrel(archive, cwd, {});
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
    return r;
}

TEST(ResourceLimit, RefusedAllocationsLeaveTheirTracesAndLeakNothing) {
    // 48 MiB of address space: the tool itself needs a few. Entries that come
    // twice would fail the second time if the first had leaked its buffers.
    // Under AddressSanitizer its allocator refuses every single request above
    // 40 MiB instead, and LeakSanitizer checks the child at its exit.
    constexpr std::uint64_t limit = 48 * mib;
    const bytes pcm_too_big = long_wv5a(512);               // 64 MiB of samples from 2 KiB
    constexpr std::uint32_t input_blocks = 24 * mib / 72;   // 24 MiB in, 93 MiB of samples
    constexpr std::uint32_t fitting_blocks = 5 * mib / 72;  // 5 MiB in, 19.4 MiB out
    constexpr std::uint32_t input_bytes = 38 + 72 * input_blocks;
    constexpr std::uint32_t fitting_bytes = 38 + 72 * fitting_blocks;
    const bytes small = testkit::encode_wv5a(std::vector<std::int16_t>(100, 5), 1, 8000);

    std::vector<sparse_entry> entries;
    std::vector<std::string> traces;
    std::uint32_t at = 28;
    const auto add = [&](const std::string& name, std::uint32_t size, const bytes& stored,
                         const std::string& trace) {
        entries.push_back({name, at, size, stored});
        traces.push_back(trace);
        at += size;
    };
    add("huge.input", 64 * mib, {}, "");  // larger than the limit: input not allocated
    add("small.a", static_cast<std::uint32_t>(small.size()), small, written);
    add("samples.too.big", static_cast<std::uint32_t>(pcm_too_big.size()), pcm_too_big,
        not_decodable());
    add("input.then.refused.1", input_bytes, silent_wv3_header(input_blocks), not_decodable());
    add("input.then.refused.2", input_bytes, silent_wv3_header(input_blocks), not_decodable());
    add("fits.1", fitting_bytes, silent_wv3_header(fitting_blocks), written);
    add("fits.2", fitting_bytes, silent_wv3_header(fitting_blocks), written);
    add("small.b", static_cast<std::uint32_t>(small.size()), small, written);
    // Bytes past the archive's end are refused before any allocation: 4 GiB
    // would fail under the limit and leave the line open instead.
    entries.push_back({"claims.4GiB", 28, 0xFFFFFFFFu, {}});
    traces.push_back(not_decodable());
    add("huge.last", 64 * mib, {}, "");  // the closing text follows on its line
    scratch_dir dir;
    fs::create_directory(dir.path / "out");
    const fs::path archive = dir.path / "sparse.fl4";
    write_sparse_archive(archive, entries, at);

    // Without the limit the samples of "samples.too.big" do decode; only the
    // refused allocation stops them.
    sound_entry e{};
    e.input = pcm_too_big.data();
    e.input_size = static_cast<std::uint32_t>(pcm_too_big.size());
    ASSERT_TRUE(decode_entry(&e));
    EXPECT_EQ(e.pcm_size, 512u * 65535u * 2u);
    release_pcm(&e);

    const run_result r = run_with_refused_allocations(archive, dir.path / "out", limit);
    std::string expected =
        banner() + count_line(archive.string(), static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        expected += entry_line(entries[i].name, entries[i].position, entries[i].size) + traces[i];
    }
    expected += finished();
    EXPECT_EQ(r.out, expected);

    // Nothing for the refused entries; "fits" and "small" were written twice.
    const auto files = files_in(dir.path / "out");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].first, "fits.wav");
    EXPECT_EQ(files[0].second.size(), 44u + 280u * fitting_blocks);
    EXPECT_EQ(files[1].first, "small.wav");
    EXPECT_EQ(files[1].second, wav_of(small));
}

// Hundreds of entries whose sample buffers are obtained and then given back
// (a third run is claimed but missing), all sharing the same bytes, followed
// by an entry that needs most of the memory: if any buffer had stayed behind
// they would add up past the limit and the last entry could not decode.
TEST(ResourceLimit, BuffersOfRefusedEntriesDoNotAddUp) {
    constexpr std::uint64_t limit = 48 * mib;
    bytes stream;
    for (int i = 0; i < 2; ++i) {
        append(stream, {0x03, 0xFF, 0xFF, 0x01});
    }
    const bytes cut = testkit::wv5a_entry(1, 22050, 2 * 65535, 3, stream);  // 256 KiB of samples
    constexpr std::uint32_t fitting_blocks = 5 * mib / 72;
    const bytes last = silent_wv3_header(fitting_blocks);
    constexpr std::uint32_t copies = 400;

    std::vector<sparse_entry> entries;
    entries.push_back({"cut.x", 28, static_cast<std::uint32_t>(cut.size()), cut});
    for (std::uint32_t i = 1; i < copies; ++i) {
        entries.push_back({"cut.x", 28, static_cast<std::uint32_t>(cut.size()), {}});
    }
    const std::uint32_t last_at = 28 + static_cast<std::uint32_t>(cut.size());
    const std::uint32_t last_size = 38 + 72 * fitting_blocks;
    entries.push_back({"last.x", last_at, last_size, last});
    scratch_dir dir;
    fs::create_directory(dir.path / "out");
    const fs::path archive = dir.path / "many.fl4";
    write_sparse_archive(archive, entries, last_at + last_size);

    const run_result r = run_with_refused_allocations(archive, dir.path / "out", limit);
    std::string expected = banner() + count_line(archive.string(), copies + 1);
    for (std::uint32_t i = 0; i < copies; ++i) {
        expected +=
            entry_line("cut.x", 28, static_cast<std::uint32_t>(cut.size())) + not_decodable();
    }
    expected += entry_line("last.x", last_at, last_size) + written + finished();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(fs::file_size(dir.path / "out" / "last.wav"), 44u + 280u * fitting_blocks);
}

// Under an address-space limit just above what the tool needs to start, any
// allocation on the way to the archive may fail; none may end the tool. The
// lowest limit at which main runs is found by bisection, then every limit in
// the 256 KiB above it is tried: each run that printed the banner must give
// text 4 (the stream itself could not be had) or the walk, with exit status 0
// and nothing on standard error. A long path makes any copy of it costly.
TEST(ResourceLimit, NothingAbortsOnTheWayToTheArchive) {
    if (under_asan) {
        GTEST_SKIP() << "AddressSanitizer cannot start under an address-space limit";
    }
    scratch_dir dir;
    ASSERT_TRUE(testkit::write_file((dir.path / "a.fl4").string(), make_fl4({{"e.x", {}}})));
    std::string path;
    while (path.size() < 3800) {
        path += "./";
    }
    path += "a.fl4";
    const std::string text4 = banner() + cannot_open(path);
    const std::string walk = banner() + count_line(path, 1) + entry_line("e.x", 0, 0);
    const auto run_at = [&](std::uint64_t limit) {
        return run_program(TAVREL_EXE, {path}, dir.path,
                           {.address_space = limit, .file_size = {}, .user = {}});
    };
    const auto main_ran = [&](const run_result& r) { return r.out.starts_with(banner()); };

    std::uint64_t low = 64 * 1024;  // too little to load the program
    std::uint64_t high = 256 * mib;
    ASSERT_FALSE(main_ran(run_at(low)));
    ASSERT_TRUE(main_ran(run_at(high)));
    while (high - low > 4096) {
        const std::uint64_t mid = (low + high) / 2 / 4096 * 4096;
        (main_ran(run_at(mid)) ? high : low) = mid;
    }
    int runs_of_main = 0;
    for (std::uint64_t limit = high; limit < high + 256 * 1024; limit += 4096) {
        const run_result r = run_at(limit);
        if (!main_ran(r)) {
            continue;  // the loader gave up before main
        }
        ++runs_of_main;
        EXPECT_EQ(r.signal, 0) << limit;
        EXPECT_EQ(r.exit_code, 0) << limit;
        EXPECT_EQ(r.err, "") << limit;
        EXPECT_TRUE(r.out == text4 || r.out == walk + finished() ||
                    r.out == walk + not_decodable() + finished())
            << limit << ": " << r.out.substr(0, 200);
    }
    EXPECT_GT(runs_of_main, 32);
}

// A sound of `frames` mono samples whose WAV file is 44 + 2 x frames bytes.
bytes tone_of(std::uint32_t frames) {
    std::vector<std::int16_t> pcm(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        pcm[i] = static_cast<std::int16_t>((i * 37) % 2001 - 1000);
    }
    return testkit::encode_wv5a(pcm, 1, 22050);
}

struct disk_full_case {
    const char* what;
    std::uint64_t file_size_limit;
};

TEST(ResourceLimit, DiskFullLeavesNoPartialFileAndKeepsTheOlderOne) {
    const disk_full_case cases[] = {
        {"samples do not fit", 16 * 1024},
        {"not even the header fits", 20},
    };
    const bytes big = tone_of(20000);   // a 40 KiB file
    const bytes small = tone_of(1000);  // a 2 KiB file
    const bytes older(5000, 0xAB);
    for (const disk_full_case& c : cases) {
        scratch_dir dir;
        fs::create_directory(dir.path / "out");
        ASSERT_TRUE(testkit::write_file((dir.path / "out" / "kept.wav").string(), older));
        const fs::path archive = dir.path / "a.fl4";
        ASSERT_TRUE(testkit::write_file(
            archive.string(), make_fl4({{"kept.x", big}, {"new.x", big}, {"later.x", small}})));

        const run_result r =
            run_tavrel(archive, dir.path / "out",
                       {.address_space = {}, .file_size = c.file_size_limit, .user = {}});
        const auto big_size = static_cast<std::uint32_t>(big.size());
        const bool later_fits = c.file_size_limit >= 44 + 2000;
        EXPECT_EQ(
            r.out,
            banner() + count_line(archive.string(), 3) + entry_line("kept.x", 0, big_size) +
                not_written() + entry_line("new.x", big_size, big_size) + not_written() +
                entry_line("later.x", 2 * big_size, static_cast<std::uint32_t>(small.size())) +
                (later_fits ? written : not_written()) + finished())
            << c.what;
        std::vector<std::pair<std::string, bytes>> want = {{"kept.wav", older}};
        if (later_fits) {
            want.push_back({"later.wav", wav_of(small)});
        }
        EXPECT_EQ(files_in(dir.path / "out"), want) << c.what;
    }
}

// Each failed write gives its file back: with 16 files open at most, thirty
// entries that do not fit under the file-size limit are followed by one that
// fits, and it is written.
TEST(ResourceLimit, FailedWritesLeaveNoFileOpen) {
    const bytes big = tone_of(20000);   // a 40 KiB file
    const bytes small = tone_of(1000);  // a 2 KiB file
    constexpr int failing = 30;
    std::vector<fl4_file> files;
    for (int i = 0; i < failing; ++i) {
        files.push_back({"big" + std::to_string(i) + ".x", big});
    }
    files.push_back({"later.x", small});
    scratch_dir dir;
    fs::create_directory(dir.path / "out");
    const fs::path archive = dir.path / "a.fl4";
    ASSERT_TRUE(testkit::write_file(archive.string(), make_fl4(files)));

    child_limits limits;
    limits.file_size = 16 * 1024;
    limits.open_files = 16;
    const run_result r = run_tavrel(archive, dir.path / "out", limits);
    std::string expected = banner() + count_line(archive.string(), failing + 1);
    const auto big_size = static_cast<std::uint32_t>(big.size());
    for (int i = 0; i < failing; ++i) {
        expected += entry_line(files[i].name, i * big_size, big_size) + not_written();
    }
    expected +=
        entry_line("later.x", failing * big_size, static_cast<std::uint32_t>(small.size())) +
        written + finished();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(files_in(dir.path / "out"),
              (std::vector<std::pair<std::string, bytes>>{{"later.wav", wav_of(small)}}));
}

// Runs the tool as a shell would start it, with SIGPIPE and SIGXFSZ at their
// default actions (which end a process), standard output to `out_path` or,
// when that is empty, into a pipe that nobody reads any more.
child_end run_with_default_signals(const fs::path& archive, const fs::path& cwd,
                                   const std::string& out_path,
                                   std::optional<std::uint64_t> file_size) {
    int out = -1;
    if (out_path.empty()) {
        int unread[2];
        if (pipe2(unread, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {};
        }
        close(unread[0]);  // no reader, before the child exists
        out = unread[1];
    } else {
        out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0) {
            ADD_FAILURE() << "cannot create " << out_path;
            return {};
        }
    }
    child_setup setup;
    setup.cwd = cwd;
    setup.std_out = out;
    setup.limits.locale = "";
    setup.limits.file_size = file_size;
    setup.file_size_signal = true;
    const pid_t pid = spawn_child({TAVREL_EXE, archive.string()}, setup);
    close(out);
    return wait_child(pid);
}

TEST(ResourceLimit, AConsoleThatGoesAwayDoesNotStopTheWalk) {
    scratch_dir dir;
    fs::create_directory(dir.path / "out");
    const bytes small = tone_of(1000);
    const fs::path archive = dir.path / "a.fl4";
    ASSERT_TRUE(
        testkit::write_file(archive.string(), make_fl4({{"one.x", small}, {"two.x", small}})));

    const child_end r = run_with_default_signals(archive, dir.path / "out", "", std::nullopt);
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(files_in(dir.path / "out"),
              (std::vector<std::pair<std::string, bytes>>{{"one.wav", wav_of(small)},
                                                          {"two.wav", wav_of(small)}}));
}

TEST(ResourceLimit, AFileSizeLimitDoesNotEndTheTool) {
    scratch_dir dir;
    fs::create_directory(dir.path / "out");
    const bytes big = tone_of(20000);
    const bytes small = tone_of(1000);
    const fs::path archive = dir.path / "a.fl4";
    ASSERT_TRUE(
        testkit::write_file(archive.string(), make_fl4({{"big.x", big}, {"small.x", small}})));
    const fs::path console = dir.path / "console.txt";

    const child_end r =
        run_with_default_signals(archive, dir.path / "out", console.string(), 16 * 1024);
    EXPECT_EQ(r.signal, 0) << "ended by a signal";
    EXPECT_EQ(r.exit_code, 0);
    const auto big_size = static_cast<std::uint32_t>(big.size());
    const bytes out = read_bytes(console);
    EXPECT_EQ(std::string(out.begin(), out.end()),
              banner() + count_line(archive.string(), 2) + entry_line("big.x", 0, big_size) +
                  not_written() +
                  entry_line("small.x", big_size, static_cast<std::uint32_t>(small.size())) +
                  written + finished());
    EXPECT_EQ(files_in(dir.path / "out"),
              (std::vector<std::pair<std::string, bytes>>{{"small.wav", wav_of(small)}}));
}

// Files this user could not open for writing stand in a folder the user may
// write: the rename would replace them, so the tool must not. A replaced file
// keeps its permission bits and a new one gets the umask's. Run as 'nobody'
// when the tests run as root, since root may write any file; 'nobody' runs a
// copy of the tool, as it may not reach the build tree.
TEST(ProtectedTargets, AreNotReplacedAndReplacedFilesKeepTheirBits) {
    constexpr unsigned nobody = 65534;
    const bool as_root = geteuid() == 0;
    std::optional<reachable_program> copy;
    if (as_root) {
        copy.emplace(TAVREL_EXE, TAVREL_BINARY);
        if (copy->path.empty()) {
            GTEST_SKIP() << copy->failure;
        }
    }
    scratch_dir dir;
    fs::permissions(dir.path, fs::perms(0755));  // the run may reach the archive and "work"
    const fs::path work = dir.path / "work";
    fs::create_directory(work);
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    struct target {
        std::string entry;
        unsigned mode;     // of the file that stands there; 0: none
        bool other_owner;  // owned by root, while the run is 'nobody'
        bool replaced;
        unsigned mode_after;
    };
    std::vector<target> targets = {
        {"read.only.x", 0444, false, false, 0444},
        {"group.only.x", 0640, false, true, 0640},
        {"odd.bits.x", 0604, false, true, 0604},
        {"fresh.x", 0, false, true, 0644},
    };
    if (as_root) {
        targets.push_back({"theirs.x", 0644, true, false, 0644});
    }
    std::vector<fl4_file> files;
    const bytes older(100, 0x77);
    for (const target& t : targets) {
        files.push_back({t.entry, sound});
        const fs::path wav = work / (t.entry.substr(0, t.entry.size() - 2) + ".wav");
        if (t.mode != 0) {
            ASSERT_TRUE(testkit::write_file(wav.string(), older));
            ASSERT_EQ(chmod(wav.c_str(), t.mode), 0);
            if (as_root && !t.other_owner) {
                ASSERT_EQ(chown(wav.c_str(), nobody, nobody), 0);
            }
        }
    }
    if (as_root) {
        ASSERT_EQ(chown(work.c_str(), nobody, nobody), 0);
    }
    const fs::path archive = dir.path / "a.fl4";
    ASSERT_TRUE(testkit::write_file(archive.string(), make_fl4(files)));

    const mode_t saved_umask = umask(022);
    const run_result r =
        run_tavrel(archive, work,
                   {.address_space = {},
                    .file_size = {},
                    .user = as_root ? std::optional<unsigned>(nobody) : std::nullopt},
                   as_root ? copy->path : TAVREL_EXE);
    umask(saved_umask);
    std::string expected =
        banner() + count_line(archive.string(), static_cast<std::uint32_t>(files.size()));
    std::vector<std::pair<std::string, bytes>> want;
    std::uint32_t offset = 0;
    for (const target& t : targets) {
        expected += entry_line(t.entry, offset, 38) + (t.replaced ? written : not_written());
        offset += 38;
        const std::string wav = t.entry.substr(0, t.entry.size() - 2) + ".wav";
        want.emplace_back(wav, t.replaced ? wav_of(sound) : older);
        struct stat st {};
        EXPECT_EQ(stat((work / wav).c_str(), &st), 0) << wav;
        EXPECT_EQ(st.st_mode & 07777, t.mode_after) << wav;
    }
    EXPECT_EQ(r.out, expected + finished());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_in(work), want);
}

// Control bytes in entry names reach a terminal as '?', so an archive cannot
// send escape sequences to it; into a pipe the names go byte for byte, and
// the files are named with the bytes as stored either way.
TEST(TerminalNames, ControlBytesShowAsQuestionMarksOnATerminalOnly) {
    struct name_case {
        std::string stored;
        std::string on_terminal;
    };
    const name_case cases[] = {
        {"esc\x1b]0;title\x07.x", "esc?]0;title?.x"},
        {"cr\rover.x", "cr?over.x"},
        {"del\x7f-tab\t-nl\n.x", "del?-tab?-nl?.x"},
        {"\x01\x1f\x20\x7e.x", "?? ~.x"},
        {"\x83\x5c\x95\x5c\x81\x40.x", "\x83\x5c\x95\x5c\x81\x40.x"},  // Shift_JIS, unchanged
        {"\x80\x9f\xe0\xfc\xff.x", "\x80\x9f\xe0\xfc\xff.x"},          // high bytes are no controls
    };
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    std::vector<fl4_file> files;
    for (const name_case& c : cases) {
        files.push_back({c.stored, sound});
    }
    scratch_dir dir;
    const fs::path archive = dir.path / "names.fl4";
    ASSERT_TRUE(testkit::write_file(archive.string(), make_fl4(files)));
    const auto lines = [&](bool terminal) {
        std::string text = banner() + count_line(archive.string(), std::size(cases));
        std::uint32_t offset = 0;
        for (const name_case& c : cases) {
            text += entry_line(terminal ? c.on_terminal : c.stored, offset, 38) + written;
            offset += 38;
        }
        return text + finished();
    };
    std::vector<std::pair<std::string, bytes>> want;
    for (const name_case& c : cases) {
        want.emplace_back(c.stored.substr(0, c.stored.size() - 2) + ".wav", wav_of(sound));
    }
    std::sort(want.begin(), want.end());
    for (const bool terminal : {true, false}) {
        const fs::path work = dir.path / (terminal ? "terminal" : "pipe");
        fs::create_directory(work);
        const std::string out = terminal ? run_on_terminal(TAVREL_EXE, {archive.string()}, work)
                                         : run_tavrel(archive, work, {}).out;
        EXPECT_EQ(out, lines(terminal)) << (terminal ? "terminal" : "pipe");
        EXPECT_EQ(files_in(work), want) << (terminal ? "terminal" : "pipe");
    }
}

// Paths that open as something other than a regular file. Opening a FIFO for
// reading waits for a writer, so the tool runs under a watchdog that turns a
// hang into a failure instead of a stuck test.
TEST(HostilePaths, WhatIsNoRegularFileCannotBeOpened) {
    scratch_dir dir;
    const fs::path fifo = dir.path / "pipe.fl4";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir.path / "link-to-pipe.fl4");
    fs::create_symlink("/dev/null", dir.path / "link-to-null.fl4");
    ASSERT_TRUE(testkit::write_file((dir.path / "real.fl4").string(), make_fl4({{"a.x", {}}})));
    fs::create_symlink(dir.path / "real.fl4", dir.path / "link-to-real.fl4");

    for (const std::string path :
         {"pipe.fl4", "link-to-pipe.fl4", "/dev/null", "link-to-null.fl4"}) {
        const run_result r =
            run_program("/usr/bin/timeout", {"10", TAVREL_EXE, path}, dir.path, {});
        EXPECT_EQ(r.exit_code, 0) << path << (r.exit_code == 124 ? ": hung" : "");
        EXPECT_EQ(r.out, banner() + cannot_open(path)) << path;
    }
    // A link to a regular file is that file.
    const run_result r = run_tavrel("link-to-real.fl4", dir.path, {});
    EXPECT_EQ(r.out, banner() + count_line("link-to-real.fl4", 1) + entry_line("a.x", 0, 0) +
                         not_decodable() + finished());
}

}  // namespace
}  // namespace tavrel
