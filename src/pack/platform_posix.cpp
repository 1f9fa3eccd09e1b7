/*
 * Turns POSIX calls into plain results: a failure comes back as null, false or an empty optional,
 * without a message. The only state kept between calls is the pending name, which
 * remove_on_interrupt publishes and the signal handler reads. A caller closes the stream it gets.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

#include "pack/platform.h"

namespace tavrel::pack {

namespace {

// The one piece of global state: the name a signal handler must remove. It is
// prepared before the handler can see it, and the handler only reads it.
std::atomic<const char*> pending_removal{nullptr};

extern "C" void remove_and_end(int sig) {
    if (const char* path = pending_removal.load()) {
        unlink(path);
    }
    // The signal is blocked while its own handler runs, so the raised copy acts once this returns,
    // and the parent sees an end by that signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::string_view leaf_of(std::string_view path) {
    const std::size_t at = path.find_last_of("/");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::FILE* create_new_file(const char* path, bool& exists) {
    // O_EXCL makes the check and the creation one step, so a file that appears meanwhile is not
    // overwritten.
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        close(fd);
        unlink(path);
    }
    return f;
}

bool replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

bool is_regular_file(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool seek_to(std::FILE* f, std::uint64_t position) {
    return position <= static_cast<std::uint64_t>(LLONG_MAX) &&
           fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_size(std::FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    const off_t end = ftello(f);
    if (end < 0 || fseeko(f, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

void remove_on_interrupt(const char* path) {
    // Stored before the handlers go in, so the first signal they catch already finds the name.
    pending_removal.store(path);
    if (path != nullptr) {
        struct sigaction sa {};
        sa.sa_handler = remove_and_end;
        sigemptyset(&sa.sa_mask);
        for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
            sigaction(sig, &sa, nullptr);
        }
    }
}

}  // namespace tavrel::pack
