#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "names/names.h"
#include "platform/platform.h"

namespace tavrel::platform {

namespace {

// The name of the temporary file in progress, for the console control
// handler, which runs on a thread of its own: the one piece of mutable global
// state, guarded by the lock. The handler takes the lock and ends the process
// while holding it, so the walk can neither rename the removed file nor start
// another.
char interrupted_name[max_temporary_name];
bool interrupted_name_set = false;
SRWLOCK interrupted_name_lock = SRWLOCK_INIT;

struct interrupts_held {
    interrupts_held() { AcquireSRWLockExclusive(&interrupted_name_lock); }
    ~interrupts_held() { ReleaseSRWLockExclusive(&interrupted_name_lock); }
    interrupts_held(const interrupts_held&) = delete;
    interrupts_held& operator=(const interrupts_held&) = delete;
};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    AcquireSRWLockExclusive(&interrupted_name_lock);
    if (interrupted_name_set) {
        // The file was opened with FILE_SHARE_DELETE: it goes when the
        // process ends and closes it.
        DeleteFileA(interrupted_name);
    }
    // The exit status of the default handler; TerminateProcess, unlike
    // ExitProcess, runs no code that could wait for a lock the walk holds.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

}  // namespace

bool seek_to(std::FILE* f, std::uint64_t pos) {
    return pos <= static_cast<std::uint64_t>(LLONG_MAX) &&
           _fseeki64(f, static_cast<long long>(pos), SEEK_SET) == 0;
}

std::optional<std::uint64_t> seek_to_end(std::FILE* f) {
    const bool at_end = _fseeki64(f, 0, SEEK_END) == 0;
    const long long end = at_end ? _ftelli64(f) : -1;
    if (end < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

namespace {

bool is_disk_file(std::FILE* f) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

os_error::kind os_error::what() const {
    if (number_ == 0) {
        return kind::none;
    }
    if (c_library_) {
        return number_ == ENOENT   ? kind::not_found
               : number_ == EEXIST ? kind::name_taken
                                   : kind::other;
    }
    switch (static_cast<DWORD>(number_)) {
        case ERROR_FILE_NOT_FOUND:
            return kind::not_found;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return kind::name_taken;
        default:
            return kind::other;
    }
}

std::string os_error::text() const {
    if (c_library_) {
        return std::strerror(number_);
    }
    char text[512];
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(number_), 0, text, sizeof text, nullptr);
    std::string s(text, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) {
        s.pop_back();
    }
    return s.empty() ? "error " + std::to_string(number_) : s;
}

os_error stream_error() {
    return os_error::of_c_library(errno);
}

// Nothing to do: the C library keeps slots 0, 1 and 2 for the standard
// streams even when the parent gave the process no standard handle (it marks
// them open, on no handle), so a file the tool opens never takes one of them,
// and the system's own handles for files are never the standard ones.
bool open_standard_streams() {
    return true;
}

namespace {

std::optional<file_stamp> stamp_of_handle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || GetFileInformationByHandle(h, &info) == 0) {
        return std::nullopt;
    }
    return file_stamp{
        {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow},
        std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
        std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
            info.ftLastWriteTime.dwLowDateTime};
}

// The path opened for nothing but its information (folders too).
HANDLE open_for_information(const char* path) {
    return CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

std::optional<regular_file> open_regular_file(const char* path, os_error& error) {
    error = {};
    // Opening a pipe or a device does not wait on Windows; the open file is
    // then judged by its type.
    SetLastError(0);
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        error = os_error::of_system(static_cast<int>(GetLastError()));
        return std::nullopt;
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::optional<std::uint64_t> size = is_disk_file(f) ? seek_to_end(f) : std::nullopt;
    const std::optional<file_stamp> stamp =
        stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))));
    if (!size || !stamp || !seek_to(f, 0)) {
        std::fclose(f);
        return std::nullopt;
    }
    return regular_file{f, *size, *stamp};
}

std::optional<file_stamp> stamp_of(const char* path) {
    const HANDLE h = open_for_information(path);
    const std::optional<file_stamp> stamp = stamp_of_handle(h);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
    }
    return stamp;
}

std::optional<file_identity> identity_of(const char* path) {
    const std::optional<file_stamp> stamp = stamp_of(path);
    return stamp ? std::optional<file_identity>(stamp->identity) : std::nullopt;
}

namespace {

// The byte locked: far past the end of any file, so that a lock keeps no
// other handle from reading or writing the file's bytes.
OVERLAPPED lock_place() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    return at;
}

}  // namespace

file_lock::result file_lock::take(const char* path, kind k, os_error& error) {
    release();
    error = {};
    const HANDLE h =
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = os_error::of_system(static_cast<int>(GetLastError()));
        return result::cannot_open;
    }
    OVERLAPPED at = lock_place();
    const DWORD flags =
        LOCKFILE_FAIL_IMMEDIATELY | (k == kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (LockFileEx(h, flags, 0, 1, 0, &at) == 0) {
        const DWORD why = GetLastError();
        CloseHandle(h);
        // A file system that keeps no locks has none to wait for.
        return why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING ? result::busy
                                                                      : result::taken;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return result::taken;
}

std::optional<file_identity> identity_of(std::FILE* open_file) {
    const std::optional<file_stamp> stamp =
        stamp_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(open_file))));
    return stamp ? std::optional<file_identity>(stamp->identity) : std::nullopt;
}

void file_lock::release() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));  // and with it the lock
        handle_ = -1;
    }
}

// MoveFileEx replaces no file that a handle holds open.
const bool open_files_block_replacing = true;

// CREATE_NEW is the exclusive create. The handle allows deletion by name
// while it is open, so the control handler can remove a file being written.
std::FILE* create_new(const char* name, os_error& error) {
    error = {};
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = os_error::of_system(static_cast<int>(GetLastError()));
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (f == nullptr) {
        error = os_error::of_c_library(errno);
        if (fd < 0) {
            CloseHandle(h);
        } else {
            _close(fd);
        }
        DeleteFileA(name);
    }
    return f;
}

target_state state_of(const char* target) {
    if (names::is_device_name(target)) {
        return target_state::device_name;
    }
    const DWORD attributes = GetFileAttributesA(target);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILENAME_EXCED_RANGE ? target_state::name_too_long
                                                            : target_state::absent;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return target_state::folder;
    }
    return (attributes & FILE_ATTRIBUTE_READONLY) == 0 ? target_state::replaceable
                                                       : target_state::protected_file;
}

// Links are not followed: MoveFileEx replaces a symbolic link itself, and
// making one takes a privilege that users seldom hold.
link_end follow_links(const char*, std::array<char, max_temporary_name>&) {
    return link_end::not_a_link;
}

// A read-only file is never replaced, so a new file's attributes serve.
std::FILE* create_temporary(const char* name, const char*, os_error& error) {
    error = {};
    const std::size_t length = std::strlen(name);
    if (length >= max_temporary_name) {
        return nullptr;
    }
    interrupts_held held;
    std::FILE* f = create_new(name, error);
    if (f != nullptr) {
        std::memcpy(interrupted_name, name, length + 1);
        interrupted_name_set = true;
    }
    return f;
}

os_error rename_temporary(const char* temp, const char* target, bool durable, bool may_replace) {
    interrupts_held held;
    // Written through: the move reaches the disk before the call returns.
    const DWORD flags =
        (may_replace ? MOVEFILE_REPLACE_EXISTING : 0) | (durable ? MOVEFILE_WRITE_THROUGH : 0);
    const os_error error = os_error::of_system(
        MoveFileExA(temp, target, flags) != 0 ? 0 : static_cast<int>(GetLastError()));
    if (error.failed()) {
        DeleteFileA(temp);
    }
    interrupted_name_set = false;
    return error;
}

void remove_temporary(const char* temp) {
    interrupts_held held;
    DeleteFileA(temp);
    interrupted_name_set = false;
}

os_error flush_to_disk(std::FILE* f) {
    if (std::fflush(f) != 0) {
        // the bytes never left the stream
        return os_error::of_system(static_cast<int>(ERROR_WRITE_FAULT));
    }
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return os_error::of_system(FlushFileBuffers(h) != 0 ? 0 : static_cast<int>(GetLastError()));
}

// FlushFileBuffers at commit does the work.
void start_writeback(std::FILE*) {}

// A replacement is written through already (MOVEFILE_WRITE_THROUGH).
os_error folder_sync::note(std::string_view) {
    return {};
}

os_error folder_sync::finish() {
    return {};
}

void install_interrupt_cleanup() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

os_error last_error() {
    return os_error::of_system(static_cast<int>(GetLastError()));
}

void clear_last_error() {
    SetLastError(0);
}

unsigned long process_id() {
    return static_cast<unsigned long>(_getpid());
}

bool is_terminal(std::FILE* f) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool locale_is_utf8() {
    return false;
}

unsigned console_process_count() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2);  // 0 when the tool has no console
}

// Large pages on Windows need a privilege that users do not hold.
void* allocate_large_buffer(std::size_t size) {
    return std::malloc(size);
}

void release_large_buffer(void* buffer) {
    std::free(buffer);
}

void wait_for_key() {
    _getch();
}

// Windows has neither SIGPIPE nor SIGXFSZ.
void ignore_output_signals() {}

void start_threads_without_interrupts(const std::function<void()>& start) {
    start();
}

unsigned usable_cores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

}  // namespace tavrel::platform
