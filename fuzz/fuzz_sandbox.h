// A private temporary folder for fuzz targets that run code which writes
// files: <base>/work is the working directory of every run, and <base> holds
// nothing but it, so a file written beside it shows. POSIX only.
//
// The base, $TMPDIR/tavrel-fuzz-<target>-<pid>-XXXXXX, goes when the process
// exits; a process that cannot remove it (killed, crashed: libFuzzer and the
// sanitizers end it with _Exit) leaves it to the next target to start, which
// removes every such folder of this user whose process is gone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrel::fuzzing {

[[noreturn]] inline void fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "%s fault: %s\n", target, what.c_str());
    std::abort();
}

class sandbox {
  public:
    // Made once, in LLVMFuzzerInitialize; removed when the process exits.
    static sandbox& make(const char* target) {
        static sandbox s(target);
        return s;
    }

    const std::filesystem::path& work() const { return work_; }

    // Runs `f` with the working folder as the current directory.
    template <typename F>
    void run_inside(F&& f) {
        const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (here < 0 || fchdir(work_fd_) != 0) {
            fail(target_, "cannot enter the sandbox");
        }
        f();
        if (fchdir(here) != 0) {
            fail(target_, "cannot leave the sandbox");
        }
        close(here);
    }

    // Everything in the working folder, by path: a file's permissions and
    // bytes, a link's target, or what else stands there.
    std::map<std::string, std::string> snapshot() const {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> all;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(work_, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const fs::path p = it->path();
            const fs::file_status s = it->symlink_status();
            std::string& what = all[p.lexically_relative(work_).string()];
            if (fs::is_symlink(s)) {
                std::error_code unread;
                what = "link to " + fs::read_symlink(p, unread).string();
            } else if (fs::is_regular_file(s)) {
                std::ifstream in(p, std::ios::binary);
                what = std::to_string(static_cast<int>(s.permissions())) + " " +
                       std::string(std::istreambuf_iterator<char>(in), {});
            } else {
                what = fs::is_directory(s) ? "folder" : "other";
            }
        }
        return all;
    }

    // Fails when anything but the working folder stands in the base.
    void check_nothing_beside() const {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(base_, ec)) {
            if (e.path() != work_) {
                fail(target_, "written outside the working directory: " + e.path().string());
            }
        }
    }

  private:
    static constexpr std::string_view prefix = "tavrel-fuzz-";

    explicit sandbox(const char* target) : target_(target) {
        const char* tmp = std::getenv("TMPDIR");
        // Not /dev/shm: a container's is often too small for the files a run writes.
        const std::filesystem::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        sweep(parent);
        std::string tmpl =
            (parent / (std::string(prefix) + target + "-" + std::to_string(getpid()) + "-XXXXXX"))
                .string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            fail(target_, "cannot make the sandbox");
        }
        base_ = tmpl;
        work_ = base_ / "work";
        std::filesystem::create_directory(work_);
        work_fd_ = open(work_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (work_fd_ < 0) {
            fail(target_, "cannot open the sandbox");
        }
        // Noted first: the path's own destructor, registered when it is
        // made, then runs after the handler, not before it.
        base_of_process() = base_;
        std::atexit([] {
            // The one sandbox of this process: make() was called before.
            std::error_code ec;
            std::filesystem::remove_all(base_of_process(), ec);
        });
    }

    // The process a sandbox's name says made it, or 0 when it is no sandbox.
    static pid_t maker_of(const std::string& name) {
        if (name.rfind(prefix, 0) != 0) {
            return 0;
        }
        // <target>-<pid>-XXXXXX: a target's name has no '-'.
        const std::size_t dash = name.find('-', prefix.size());
        const std::size_t end = name.find('-', dash + 1);
        if (dash == std::string::npos || end == std::string::npos || end == dash + 1 ||
            end - dash > 10) {
            return 0;
        }
        long pid = 0;
        for (std::size_t i = dash + 1; i < end; ++i) {
            if (name[i] < '0' || name[i] > '9') {
                return 0;
            }
            pid = 10 * pid + (name[i] - '0');
        }
        return static_cast<pid_t>(pid);
    }

    // Removes the sandboxes of this user whose process no longer runs.
    static void sweep(const std::filesystem::path& parent) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(parent, ec)) {
            const pid_t pid = maker_of(e.path().filename().string());
            struct stat st {};
            if (pid > 0 && lstat(e.path().c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                st.st_uid == geteuid() && kill(pid, 0) != 0 && errno == ESRCH) {
                std::error_code ignored;
                std::filesystem::remove_all(e.path(), ignored);
            }
        }
    }

    static std::filesystem::path& base_of_process() {
        static std::filesystem::path p;
        return p;
    }

    const char* target_;
    std::filesystem::path base_;
    std::filesystem::path work_;
    int work_fd_ = -1;
};

}  // namespace tavrel::fuzzing
