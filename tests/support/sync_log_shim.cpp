// Loaded into a tool under test with LD_PRELOAD: logs every fdatasync, fsync
// and rename the tool makes (renameat2 and link, which put a file in place
// without replacing one, as renames too), one line each, to the file that
// TAVREL_SYNC_LOG names, then does the call. Synced descriptors are logged
// by the file they stand for and renamed paths as absolute paths, so that a
// test can check the order in which a file was flushed, put in place and
// its folder flushed.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void log_line(const std::string& line) {
    const char* log = getenv("TAVREL_SYNC_LOG");
    if (log == nullptr) {
        return;
    }
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const std::string text = line + "\n";
    // One write with O_APPEND: lines never interleave.
    [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
    close(fd);
}

std::string file_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n < 0 ? "?" : std::string(target, static_cast<std::size_t>(n));
}

// The path with its folder resolved, the leaf as given.
std::string absolute(const char* path) {
    const std::string p = path;
    const std::size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : p.substr(0, slash);
    const std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved) == nullptr) {
        return p;
    }
    const std::string base = resolved;
    return (base == "/" ? "" : base) + "/" + leaf;
}

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fdatasync(int fd) {
    log_line("fdatasync\t" + file_of(fd));
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}

int fsync(int fd) {
    log_line("fsync\t" + file_of(fd));
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

int rename(const char* from, const char* to) {
    log_line("rename\t" + absolute(from) + "\t" + absolute(to));
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

// Relative to the working folder only (AT_FDCWD), as the tools call it.
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    log_line("rename\t" + absolute(from) + "\t" + absolute(to));
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
    log_line("rename\t" + absolute(from) + "\t" + absolute(to));
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return real(from, to);
}
}
