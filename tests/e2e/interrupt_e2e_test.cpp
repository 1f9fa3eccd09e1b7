// Interrupts while the built tool writes a large file: the file in progress
// goes, an older file of the same name stays. The tool is started and
// signalled from here (POSIX), also when it is the Windows build: with
// TAVREL_WINE_EXE naming its .exe, it runs under Wine (`make windows`), which
// turns SIGINT into Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

// The native build, or the Windows build under Wine when TAVREL_WINE_EXE
// names its .exe (TAVREL_WINE: the wine program, if not the usual one).
struct interrupted_tool {
    std::string program;
    std::vector<std::string> leading_args;
    bool windows = false;
};

interrupted_tool tool_from_environment(const std::string& native_exe) {
    const char* exe = std::getenv("TAVREL_WINE_EXE");
    if (exe == nullptr || *exe == '\0') {
        return {native_exe, {}, false};
    }
    const char* wine = std::getenv("TAVREL_WINE");
    return {wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64", {exe}, true};
}

// Starts the tool as a shell would, with the interrupt signals at their
// default actions (`ignored` set to be ignored, as nohup does), the locale as
// it is here and its output thrown away; returns its process id.
pid_t start_tool(const interrupted_tool& tool, const std::string& arg, const fs::path& cwd,
                 int ignored) {
    std::vector<std::string> argv = {tool.program};
    argv.insert(argv.end(), tool.leading_args.begin(), tool.leading_args.end());
    argv.push_back(arg);
    child_setup setup;
    setup.cwd = cwd;
    setup.limits.locale = "";
    setup.ignored_signal = ignored;
    return spawn_child(argv, setup);
}

// Waits until a file whose name begins with `prefix` is created in the
// directory `watch` watches; false if the process `pid` ends first.
bool await_creation(int watch, const std::string& prefix, pid_t pid) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 100) == 0) {
            if (poll_child(pid)) {
                return false;
            }
            continue;
        }
        const ssize_t n = read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len > 0 && std::string(e->name).starts_with(prefix)) {
                return true;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

struct interrupt_case {
    const char* what;
    int sig;
    bool ignored;  // by the parent: the tool must go on and finish its file
};

bool temporary_file_left(const fs::path& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".tavrel-")) {
            return true;
        }
    }
    return false;
}

// The tool is stopped the moment its temporary file appears, interrupted and
// let go: it must remove the file it was writing and end by the signal, while
// the older file of the same name stays as it was. A signal its parent set to
// be ignored stays ignored.
TEST(Interrupt, RemovesTheFileInProgressAndKeepsTheOlderOne) {
    const interrupted_tool tool = tool_from_environment(TAVREL_EXE);
    scratch_dir dir;
    // Wine turns SIGINT into Ctrl-C, but only once the long write has
    // returned, and the handler's thread starts after the rename: there the
    // file may also be finished, but nothing partial may stay.
    const std::vector<interrupt_case> cases =
        tool.windows ? std::vector<interrupt_case>{{"Ctrl-C", SIGINT, false}}
                     : std::vector<interrupt_case>{{"SIGINT", SIGINT, false},
                                                   {"SIGTERM", SIGTERM, false},
                                                   {"SIGHUP", SIGHUP, false},
                                                   {"SIGHUP under nohup", SIGHUP, true}};
    // 4,096 repeat runs of 65,535 samples: 16 KiB that decode to 512 MiB.
    bytes stream;
    for (int i = 0; i < 4096; ++i) {
        testkit::append(stream, {0x03, 0xFF, 0xFF, 0x01});
    }
    const bytes big = testkit::wv5a_entry(1, 22050, 4096 * 65535u, 4096, stream);
    constexpr std::uint64_t wav_size = 44 + 2ull * 4096 * 65535;
    ASSERT_TRUE(testkit::write_file((dir.path / "big.fl4").string(), make_fl4({{"big.x", big}})));
    const bytes older(1000, 0x5A);
    for (const interrupt_case& c : cases) {
        const fs::path out = dir.path / c.what;
        // A run whose file was complete before it could be stopped proves
        // nothing; it is tried again in a fresh directory.
        bool caught_writing = false;
        child_end end;
        for (int attempt = 0; attempt < 5 && !caught_writing; ++attempt) {
            fs::remove_all(out);
            fs::create_directory(out);
            ASSERT_TRUE(testkit::write_file((out / "big.wav").string(), older));
            const int watch = inotify_init1(IN_CLOEXEC);
            ASSERT_GE(watch, 0);
            ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_CREATE), 0);
            const pid_t pid =
                start_tool(tool, (dir.path / "big.fl4").string(), out, c.ignored ? c.sig : 0);
            ASSERT_GT(pid, 0);
            const bool created = await_creation(watch, ".tavrel-", pid);
            close(watch);
            ASSERT_TRUE(created) << c.what << ": the tool ended before it wrote";
            kill(pid, SIGSTOP);
            for (const auto& e : fs::directory_iterator(out)) {
                if (e.path().filename().string().starts_with(".tavrel-")) {
                    caught_writing = e.file_size() < wav_size;
                }
            }
            kill(pid, c.sig);
            kill(pid, SIGCONT);
            end = wait_child(pid);
        }
        ASSERT_TRUE(caught_writing) << c.what;
        if (tool.windows) {
            // The handler deletes the open file, which goes when its handle
            // is closed: Wine's server closes an ended process's handles a
            // moment after the process is gone.
            for (int polls = 0; polls < 500 && temporary_file_left(out); ++polls) {
                usleep(10'000);
            }
        }
        std::vector<std::pair<std::string, std::uintmax_t>> left;
        for (const auto& e : fs::directory_iterator(out)) {
            left.emplace_back(e.path().filename().string(), e.file_size());
        }
        if (tool.windows) {
            constexpr int control_c_exit = 0x3A;  // STATUS_CONTROL_C_EXIT, as an exit status
            EXPECT_EQ(end.exit_code, control_c_exit) << "signal " << end.signal;
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].first, "big.wav");
            EXPECT_TRUE(left[0].second == older.size() || left[0].second == wav_size);
        } else if (c.ignored) {
            EXPECT_EQ(end.exit_code, 0) << c.what << ", signal " << end.signal;
            EXPECT_EQ(left,
                      (std::vector<std::pair<std::string, std::uintmax_t>>{{"big.wav", wav_size}}))
                << c.what;
        } else {
            EXPECT_EQ(end.signal, c.sig) << c.what << ", exit status " << end.exit_code;
            EXPECT_EQ(files_in(out),
                      (std::vector<std::pair<std::string, bytes>>{{"big.wav", older}}))
                << c.what;
        }
    }
}

// tavrel-pack interrupted while its jobs encode: every job ends with it and
// the archive in progress goes; no older file stands in its way here.
TEST(Interrupt, PackEndsEveryJobAndLeavesNothing) {
    if (const char* exe = std::getenv("TAVREL_WINE_EXE"); exe != nullptr && *exe != '\0') {
        GTEST_SKIP() << "the Windows build's tavrel-pack is not the program under Wine here";
    }
    scratch_dir dir;
    std::vector<std::string> args{TAVREL_PACK_EXE, "out.fl4", "--best", "--jobs", "4"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = "in" + std::to_string(i) + ".wav";
        ASSERT_TRUE(
            testkit::write_file((dir.path / name).string(),
                                testkit::wav_file(testkit::make_tune(200000, 2, 44100), 2, 44100)));
        args.push_back(name);
    }
    const auto before = files_in(dir.path);
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_CREATE), 0);
    child_setup setup;
    setup.cwd = dir.path;
    const pid_t pid = spawn_child(args, setup);
    ASSERT_GT(pid, 0);
    const bool created = await_creation(watch, ".tavrel-", pid);
    close(watch);
    ASSERT_TRUE(created) << "tavrel-pack ended before it wrote";
    // The jobs are under way once the archive is begun; let them get going.
    usleep(300'000);
    kill(pid, SIGINT);
    const child_end end = wait_child(pid);
    EXPECT_EQ(end.signal, SIGINT) << "exit status " << end.exit_code;
    EXPECT_EQ(files_in(dir.path), before);
}

}  // namespace
}  // namespace tavrel
