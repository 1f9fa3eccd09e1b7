#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <strings.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/platform.h"

namespace tavrel::platform {

namespace {

// The name of the temporary file in progress, for the interrupt handler: the
// one piece of mutable global state, because a handler can reach nothing
// else. Changed only while the interrupt signals are blocked.
char interrupted_name[max_temporary_name];
volatile std::sig_atomic_t interrupted_name_set = 0;

constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : interrupt_signals) {
        sigaddset(&set, sig);
    }
    return set;
}

// Blocks the interrupt signals for its lifetime; one that arrives meanwhile
// is handled when they are unblocked.
struct interrupts_held {
    sigset_t previous;
    interrupts_held() {
        const sigset_t set = interrupt_set();
        sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~interrupts_held() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
};

extern "C" void on_interrupt(int sig) {
    if (interrupted_name_set != 0) {
        unlink(interrupted_name);
    }
    // SA_RESETHAND has restored the default action; the signal raised again
    // is blocked until this handler returns, and then ends the tool.
    raise(sig);
}

}  // namespace

// off_t is 64 bits on every host the tool builds for (_FILE_OFFSET_BITS=64 on
// 32-bit ones), so archives above 2 GiB work everywhere.
static_assert(sizeof(off_t) >= 8, "positions above 2 GiB need a 64-bit off_t");

bool seek_to(std::FILE* f, std::uint64_t pos) {
    return pos <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) &&
           fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
}

std::optional<std::uint64_t> seek_to_end(std::FILE* f) {
    const bool at_end = fseeko(f, 0, SEEK_END) == 0;
    const off_t end = at_end ? ftello(f) : -1;
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

bool is_path_separator(char c) {
    return c == '/';
}

std::size_t character_length(std::string_view, std::size_t) {
    return 1;  // no byte of a UTF-8 or Shift_JIS character other than '/' itself is 0x2F
}

bool has_drive_prefix(std::string_view) {
    return false;
}

// stat, not std::filesystem: nothing on the way to the archive allocates.
bool may_be_archive(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// Exclusive create with `mode`; fchmod sets the bits exactly when `exact`,
// where the process's umask would otherwise take some away.
std::FILE* create_with_mode(const char* name, mode_t mode, bool exact, bool& name_taken) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    name_taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* f = nullptr;
    if (!exact || fchmod(fd, mode) == 0) {
        f = fdopen(fd, "wb");
    }
    if (f == nullptr) {
        close(fd);
        unlink(name);
    }
    return f;
}

// Puts the closed file `from` in the place of `to`, replacing a file that
// stands there. Never reports success while the old contents sit under
// another name.
bool replace_file(const char* from, const char* to) {
#ifdef RENAME_EXCHANGE
    // Over a regular file: swap the two names, then remove the old file under
    // the temporary name. A plain rename over an existing file makes ext4
    // start writing the new file out at once, and the tool waits for the disk.
    struct stat old;
    if (lstat(to, &old) == 0 && S_ISREG(old.st_mode) &&
        renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
        if (unlink(from) == 0) {
            return true;
        }
        // The old file goes back under its name; the caller removes the new one.
        renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
        return false;
    }
    // A file system that cannot swap names, or nothing to swap with.
#endif
    return std::rename(from, to) == 0;
}

}  // namespace

std::FILE* create_new(const char* name, bool& name_taken) {
    return create_with_mode(name, 0666, false, name_taken);
}

bool may_replace(const char* name) {
    return access(name, W_OK) == 0 || errno == ENOENT;
}

std::FILE* create_temporary(const char* name, const char* replaces, bool& name_taken) {
    name_taken = false;
    const std::size_t length = std::strlen(name);
    if (length >= max_temporary_name) {
        return nullptr;
    }
    struct stat old;
    const bool replacing = stat(replaces, &old) == 0 && S_ISREG(old.st_mode);
    interrupts_held held;
    std::FILE* f = replacing ? create_with_mode(name, old.st_mode & 0777, true, name_taken)
                             : create_with_mode(name, 0666, false, name_taken);
    if (f != nullptr) {
        std::memcpy(interrupted_name, name, length + 1);
        interrupted_name_set = 1;
    }
    return f;
}

bool rename_temporary(const char* temp, const char* target) {
    interrupts_held held;
    const bool renamed = replace_file(temp, target);
    if (!renamed) {
        unlink(temp);
    }
    interrupted_name_set = 0;
    return renamed;
}

void remove_temporary(const char* temp) {
    interrupts_held held;
    unlink(temp);
    interrupted_name_set = 0;
}

void install_interrupt_cleanup() {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    action.sa_mask = interrupt_set();  // one cleanup at a time
    action.sa_flags = SA_RESETHAND;
    for (int sig : interrupt_signals) {
        struct sigaction inherited {};
        if (sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
        }
    }
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
}

bool is_disk_file(std::FILE* f) {
    struct stat st;
    return fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_terminal(std::FILE* f) {
    return isatty(fileno(f)) == 1;
}

bool locale_is_utf8() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) {
        return false;  // a locale that is not installed: the C locale stays
    }
    const char* codeset = nl_langinfo(CODESET);
    const bool utf8 = codeset != nullptr &&
                      (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    std::setlocale(LC_CTYPE, "C");
    return utf8;
}

bool cp932_to_utf8(std::string_view in, char* out, std::size_t capacity, std::size_t& length) {
    const iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* from = const_cast<char*>(in.data());  // iconv takes char** but does not write
    std::size_t from_left = in.size();
    char* to = out;
    std::size_t to_left = capacity;
    // Stops at an invalid or unfinished character (EILSEQ, EINVAL) or a full buffer (E2BIG).
    const bool ok = iconv(cd, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &to, &to_left) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    length = capacity - to_left;
    return ok && from_left == 0;
}

unsigned console_process_count() {
    return 0;
}

void wait_for_key() {}

void ignore_output_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tavrel::platform
