#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>

#include <climits>
#include <cstring>

#include "app/platform.h"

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

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

std::size_t character_length(std::string_view name, std::size_t at) {
    return at + 1 < name.size() && IsDBCSLeadByte(static_cast<BYTE>(name[at])) ? 2 : 1;
}

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':';
}

// Converting the narrow path could fail, so here the open and is_disk_file
// decide alone; opening a pipe or a device does not wait.
bool may_be_archive(const char*) {
    return true;
}

// CREATE_NEW is the exclusive create. The handle allows deletion by name
// while it is open, so the control handler can remove a file being written.
std::FILE* create_new(const char* name, bool& name_taken) {
    const HANDLE h = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        name_taken = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return nullptr;
    }
    name_taken = false;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (f == nullptr) {
        if (fd < 0) {
            CloseHandle(h);
        } else {
            _close(fd);
        }
        DeleteFileA(name);
    }
    return f;
}

bool may_replace(const char* name) {
    const DWORD attributes = GetFileAttributesA(name);
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

// A read-only file is never replaced, so a new file's attributes serve.
std::FILE* create_temporary(const char* name, const char*, bool& name_taken) {
    name_taken = false;
    const std::size_t length = std::strlen(name);
    if (length >= max_temporary_name) {
        return nullptr;
    }
    interrupts_held held;
    std::FILE* f = create_new(name, name_taken);
    if (f != nullptr) {
        std::memcpy(interrupted_name, name, length + 1);
        interrupted_name_set = true;
    }
    return f;
}

bool rename_temporary(const char* temp, const char* target) {
    interrupts_held held;
    const bool renamed = MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING) != 0;
    if (!renamed) {
        DeleteFileA(temp);
    }
    interrupted_name_set = false;
    return renamed;
}

void remove_temporary(const char* temp) {
    interrupts_held held;
    DeleteFileA(temp);
    interrupted_name_set = false;
}

void install_interrupt_cleanup() {
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

unsigned long process_id() {
    return static_cast<unsigned long>(_getpid());
}

bool is_disk_file(std::FILE* f) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_DISK;
}

bool is_terminal(std::FILE* f) {
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool locale_is_utf8() {
    return false;
}

bool cp932_to_utf8(std::string_view in, char* out, std::size_t capacity, std::size_t& length) {
    length = 0;
    if (in.empty()) {
        return true;
    }
    wchar_t wide[512];  // a name has at most 255 bytes, so at most 255 characters
    const int n = static_cast<int>(in.size());
    const int chars = in.size() <= 512
                          ? MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, in.data(), n, wide, 512)
                          : 0;
    const int bytes = chars > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, chars, out,
                                                      static_cast<int>(capacity), nullptr, nullptr)
                                : 0;
    length = static_cast<std::size_t>(bytes > 0 ? bytes : 0);
    return bytes > 0;
}

unsigned console_process_count() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2);  // 0 when the tool has no console
}

void wait_for_key() {
    _getch();
}

// Windows has neither SIGPIPE nor SIGXFSZ.
void ignore_output_signals() {}

}  // namespace tavrel::platform
