#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/platform.h"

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

void start_threads_without_interrupts(const std::function<void()>& start) {
    const interrupts_held held;
    start();
}

unsigned usable_cores() {
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    return std::max(std::thread::hardware_concurrency(), 1u);
}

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

os_error::kind os_error::what() const {
    switch (number_) {
        case 0:
            return kind::none;
        case ENOENT:
            return kind::not_found;
        case EEXIST:
            return kind::name_taken;
        default:
            return kind::other;
    }
}

std::string os_error::text() const {
    return std::strerror(number_);
}

os_error stream_error() {
    return os_error::of_c_library(errno);
}

bool open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free descriptor, this one, as those below it are open.
        // Inherited like any standard stream, so no O_CLOEXEC.
        const int null = open("/dev/null", O_RDWR);
        if (null != fd) {
            if (null >= 0) {
                close(null);
            }
            return false;
        }
    }
    return true;
}

namespace {

file_stamp stamp_of_stat(const struct stat& st) {
    return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u +
                static_cast<std::uint64_t>(st.st_mtim.tv_nsec)};
}

}  // namespace

std::optional<regular_file> open_regular_file(const char* path, os_error& error) {
    error = {};
    // Non-blocking, so a FIFO does not wait for a writer; the file is then
    // judged by what was opened, not by a name that may change meanwhile.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = os_error::of_system(errno);
        return std::nullopt;
    }
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* f = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flags != -1 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        f = fdopen(fd, "rb");
    }
    if (f == nullptr) {
        close(fd);
        return std::nullopt;
    }
    // Unbuffered: each read goes straight into the caller's buffer, and no
    // block past it is read only to be dropped at the next seek.
    std::setvbuf(f, nullptr, _IONBF, 0);
    return regular_file{f, static_cast<std::uint64_t>(st.st_size), stamp_of_stat(st)};
}

std::optional<file_identity> identity_of(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return stamp_of_stat(st).identity;
}

std::optional<file_identity> identity_of(std::FILE* open_file) {
    struct stat st;
    if (fstat(fileno(open_file), &st) != 0) {
        return std::nullopt;
    }
    return stamp_of_stat(st).identity;
}

std::optional<file_stamp> stamp_of(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        return std::nullopt;
    }
    return stamp_of_stat(st);
}

file_lock::result file_lock::take(const char* path, kind k, os_error& error) {
    release();
    error = {};
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = os_error::of_system(errno);
        return result::cannot_open;
    }
    if (flock(fd, (k == kind::exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        const int why = errno;
        close(fd);
        // Where the file system keeps no locks (some network ones), there is
        // none to wait for; the checks before the rename still hold.
        return why == EWOULDBLOCK ? result::busy : result::taken;
    }
    handle_ = fd;
    return result::taken;
}

void file_lock::release() {
    if (handle_ >= 0) {
        close(static_cast<int>(handle_));  // and with it the lock
        handle_ = -1;
    }
}

const bool open_files_block_replacing = false;

namespace {

// Exclusive create with `mode`; fchmod sets the bits exactly when `exact`,
// where the process's umask would otherwise take some away.
std::FILE* create_with_mode(const char* name, mode_t mode, bool exact, os_error& error) {
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = os_error::of_system(errno);
        return nullptr;
    }
    std::FILE* f = nullptr;
    if (!exact || fchmod(fd, mode) == 0) {
        f = fdopen(fd, "wb");
    }
    if (f == nullptr) {
        error = os_error::of_system(errno);
        close(fd);
        unlink(name);
    }
    return f;
}

}  // namespace

std::FILE* create_new(const char* name, os_error& error) {
    error = {};
    return create_with_mode(name, 0666, false, error);
}

target_state state_of(const char* target) {
    struct stat st;
    if (stat(target, &st) != 0) {
        // A dangling link or a name in a folder that is not there: the
        // create or the rename says what is wrong. A name longer than the
        // file system takes is said at once.
        return errno == ENAMETOOLONG ? target_state::name_too_long : target_state::absent;
    }
    // A rename would put a file in the place of a FIFO or a device node.
    if (S_ISDIR(st.st_mode)) {
        return target_state::folder;
    }
    if (!S_ISREG(st.st_mode)) {
        return target_state::not_a_file;
    }
    // The rename would replace even a file this user may not write.
    return access(target, W_OK) == 0 ? target_state::replaceable : target_state::protected_file;
}

link_end follow_links(const char* path, std::array<char, max_temporary_name>& to) {
    std::array<char, max_temporary_name> at;
    const std::size_t length = std::strlen(path);
    if (length >= at.size()) {
        return link_end::too_long;
    }
    std::memcpy(at.data(), path, length + 1);
    for (int links = 0;; ++links) {
        struct stat st;
        const bool exists = lstat(at.data(), &st) == 0;
        if (!exists || !S_ISLNK(st.st_mode)) {
            if (links == 0) {
                return link_end::not_a_link;
            }
            if (!exists) {
                return link_end::dangling;
            }
            to = at;
            return link_end::resolved;
        }
        if (links == max_links) {
            return link_end::too_many;
        }
        std::array<char, max_temporary_name> points_to;
        const ssize_t n = readlink(at.data(), points_to.data(), points_to.size());
        if (n < 0) {
            return link_end::dangling;  // gone meanwhile
        }
        const auto target_length = static_cast<std::size_t>(n);
        if (target_length >= points_to.size()) {
            return link_end::too_long;
        }
        // A relative target is taken from the folder that holds the link.
        const char* slash = std::strrchr(at.data(), '/');
        const std::size_t folder = points_to[0] == '/' || slash == nullptr
                                       ? 0
                                       : static_cast<std::size_t>(slash - at.data()) + 1;
        if (folder + target_length >= at.size()) {
            return link_end::too_long;
        }
        std::memcpy(at.data() + folder, points_to.data(), target_length);
        at[folder + target_length] = '\0';
    }
}

std::FILE* create_temporary(const char* name, const char* replaces, os_error& error) {
    error = {};
    const std::size_t length = std::strlen(name);
    if (length >= max_temporary_name) {
        return nullptr;
    }
    struct stat old;
    const bool replacing = stat(replaces, &old) == 0 && S_ISREG(old.st_mode);
    interrupts_held held;
    std::FILE* f = replacing ? create_with_mode(name, old.st_mode & 0777, true, error)
                             : create_with_mode(name, 0666, false, error);
    if (f != nullptr) {
        std::memcpy(interrupted_name, name, length + 1);
        interrupted_name_set = 1;
    }
    return f;
}

namespace {

// Puts `temp` under `target` only where no file stands there: atomically
// (RENAME_NOREPLACE, or a hard link where the file system lacks it), or
// where it has neither, by a check just before a rename.
int rename_without_replacing(const char* temp, const char* target) {
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
    }
#endif
    if (link(temp, target) == 0) {
        unlink(temp);
        return 0;
    }
    if (errno == EEXIST) {
        return EEXIST;
    }
    struct stat st;
    if (lstat(target, &st) == 0) {
        return EEXIST;
    }
    return std::rename(temp, target) == 0 ? 0 : errno;
}

}  // namespace

os_error rename_temporary(const char* temp, const char* target, bool, bool may_replace) {
    interrupts_held held;
    // A plain rename: the name holds the old file or the new one, never
    // neither. (Swapping the names and unlinking the old file instead can
    // leave an empty file after a power cut.)
    const int failed = may_replace ? (std::rename(temp, target) == 0 ? 0 : errno)
                                   : rename_without_replacing(temp, target);
    const os_error error = os_error::of_system(failed);
    if (error.failed()) {
        unlink(temp);
    }
    interrupted_name_set = 0;
    return error;
}

void remove_temporary(const char* temp) {
    interrupts_held held;
    unlink(temp);
    interrupted_name_set = 0;
}

os_error flush_to_disk(std::FILE* f) {
    if (std::fflush(f) != 0) {
        return os_error::of_system(errno);
    }
    return os_error::of_system(fdatasync(fileno(f)) == 0 ? 0 : errno);
}

void start_writeback(std::FILE* f) {
#ifdef SYNC_FILE_RANGE_WRITE
    // Offset and length 0: the whole file. A hint; the flush still decides.
    sync_file_range(fileno(f), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)f;
#endif
}

os_error folder_sync::note(std::string_view folder) {
    if (pending_ && std::string_view(folder_.data()) == folder) {
        return {};
    }
    const os_error error = finish();
    if (folder.size() + 2 > folder_.size()) {
        return os_error::of_system(ENAMETOOLONG);
    }
    // "" is the working folder; "a/" names folder a.
    folder.copy(folder_.data(), folder.size());
    folder_[folder.size()] = '\0';
    pending_ = true;
    return error;
}

os_error folder_sync::finish() {
    if (!pending_) {
        return {};
    }
    pending_ = false;
    const int fd =
        open(folder_[0] == '\0' ? "." : folder_.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return os_error::of_system(errno);
    }
    const os_error error = os_error::of_system(fsync(fd) == 0 ? 0 : errno);
    close(fd);
    return error;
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

os_error last_error() {
    return os_error::of_system(errno);
}

void clear_last_error() {
    errno = 0;
}

unsigned long process_id() {
    return static_cast<unsigned long>(getpid());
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

unsigned console_process_count() {
    return 0;
}

namespace {

// The kernel's huge page size, 0 where it has none to offer.
std::size_t huge_page_size() {
    const int fd = open("/sys/kernel/mm/transparent_hugepage/hpage_pmd_size", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char digits[24];
    const ssize_t n = read(fd, digits, sizeof digits - 1);
    close(fd);
    if (n <= 0) {
        return 0;
    }
    digits[n] = '\0';
    const unsigned long long size = std::strtoull(digits, nullptr, 10);
    // A power of two up to 1 GiB, so that the rounding below cannot wrap.
    return size != 0 && size <= (1ull << 30) && (size & (size - 1)) == 0
               ? static_cast<std::size_t>(size)
               : 0;
}

}  // namespace

void* allocate_large_buffer(std::size_t size) {
    // Below this, aligning buffers would only fragment malloc's heap.
    constexpr std::size_t huge_pages_from = std::size_t{32} << 20;
    if (size < huge_pages_from) {
        return std::malloc(size);
    }
    const std::size_t huge = huge_page_size();
#ifdef MADV_HUGEPAGE
    if (huge != 0 && size <= SIZE_MAX - huge) {
        // aligned_alloc wants a whole number of alignments; the part past
        // `size` is never touched, so it takes no memory.
        void* buffer = std::aligned_alloc(huge, (size + huge - 1) / huge * huge);
        // Only whole huge pages: a last partial one stays in small pages,
        // which keeps the resident size within the buffer's own.
        const std::size_t whole = size / huge * huge;
        if (buffer != nullptr && whole != 0) {
            madvise(buffer, whole, MADV_HUGEPAGE);
        }
        return buffer;
    }
#endif
    (void)huge;
    return std::malloc(size);
}

void release_large_buffer(void* buffer) {
    std::free(buffer);
}

void wait_for_key() {}

void ignore_output_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tavrel::platform
