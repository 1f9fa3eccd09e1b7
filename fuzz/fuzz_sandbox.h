// A private temporary folder for fuzz targets that run code which writes
// files: <base>/work is the working directory of every run, and <base> holds
// nothing but it, so a file written beside it shows. POSIX only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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
    explicit sandbox(const char* target) : target_(target) {
        const char* tmp = std::getenv("TMPDIR");
        // Not /dev/shm: a container's is often too small for the files a run writes.
        const std::filesystem::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
        std::string tmpl = (parent / ("tavrel-" + std::string(target) + "-fuzz-XXXXXX")).string();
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
        std::atexit([] {
            // The one sandbox of this process: make() was called before.
            std::error_code ec;
            std::filesystem::remove_all(base_of_process(), ec);
        });
        base_of_process() = base_;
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
