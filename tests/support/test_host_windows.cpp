// The Windows side of the test support: code page conversion, wide paths and
// child processes with their output read through pipes.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace tavrel::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name is random but may be taken. create_directory tells a new folder from an
        // existing one in a single step, so two test programs that pick the same number cannot
        // both get it.
        const fs::path candidate =
            fs::temp_directory_path() / ("tavrel-test-" + std::to_string(pick() % 1000000000));
        if (fs::create_directory(candidate)) {  // false when it already stood there
            path = candidate;
            return;
        }
    }
    throw std::runtime_error("no fresh temporary directory");
}

namespace {

// Names are compared exactly, so "utf-8" in small letters throws. A further character set needs an
// entry here before convert_text can take it.
UINT code_page(const char* name) {
    const std::string n = name;
    if (n == "CP932") {
        return 932;
    }
    if (n == "UTF-8") {
        return CP_UTF8;
    }
    throw std::runtime_error("unknown character set " + n);
}

std::wstring widen(UINT from, const std::string& text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered before it.
    if (text.empty()) {
        return {};
    }
    const int n = static_cast<int>(text.size());
    // The first call only measures. The explicit length means no terminator is counted, and the
    // flag makes invalid bytes return 0 instead of a replacement character. A two-byte CP932
    // character gives n = 2 and wide = 1.
    const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), n, nullptr, 0);
    if (wide <= 0) {
        throw std::runtime_error("text not representable");
    }
    std::wstring out(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, text.data(), n, out.data(), wide);
    return out;
}

std::string narrow(UINT to, const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int n = static_cast<int>(text.size());
    BOOL lossy = FALSE;
    BOOL* lossy_flag = to == CP_UTF8 ? nullptr : &lossy;  // UTF-8 takes no default character
    const int bytes = WideCharToMultiByte(to, 0, text.data(), n, nullptr, 0, nullptr, lossy_flag);
    // The measuring call already sets lossy when a character had to be replaced by the default
    // one, so the second call need not ask again.
    if (bytes <= 0 || lossy) {
        throw std::runtime_error("text not representable");
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(to, 0, text.data(), n, out.data(), bytes, nullptr, nullptr);
    return out;
}

// Quotes one argument so that the child's runtime splits it back out
// unchanged: backslashes count only before a double quote.
std::wstring quoted(const std::wstring& arg) {
    // Arguments without blanks or quotes go through as they are, backslashes included. An empty
    // one still needs its quotes, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the pending backslashes are doubled and one more escapes the quote
        // itself: one backslash and a quote become three backslashes and a quote. Before another
        // character they are written unchanged.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        q += c;
    }
    // Trailing backslashes stand before the closing quote and are doubled, so that it still closes
    // the argument: one at the end of "a b" is written as two.
    q.append(2 * backslashes, L'\\');
    return q + L'"';
}

void read_all(HANDLE from, std::string& into) {
    char buf[65536];
    DWORD n = 0;
    // ReadFile fails once the last write end of the pipe is closed and its data is drained; that
    // failure is the normal end here.
    while (ReadFile(from, buf, sizeof buf, &n, nullptr) && n > 0) {
        into.append(buf, n);
    }
}

// Closes its handle when it goes. Both null and INVALID_HANDLE_VALUE mean none, as CreateFileW
// fails with the latter. Code that closes h early has to set it to null, and a copy of the object
// would close the same handle twice.
struct handle {
    HANDLE h = nullptr;
    ~handle() {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
        }
    }
};

}  // namespace

std::string convert_text(const char* to, const char* from, const std::string& text) {
    // Goes through UTF-16, so text fails when either step cannot represent it.
    return narrow(code_page(to), widen(code_page(from), text));
}

std::string host_file_name(const std::string& name) {
    // Without MB_ERR_INVALID_CHARS, as the system converts: bytes that are no
    // character become a stand-in rather than an error.
    const int n = static_cast<int>(name.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, name.data(), n, nullptr, 0);
    // An empty name or a failed conversion gives a length of 0, so the result is an empty string
    // rather than an exception.
    std::wstring w(static_cast<std::size_t>(wide > 0 ? wide : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), n, w.data(), wide);
    return narrow(CP_UTF8, w);
}

bool c_library_converts_cp932() {
    return true;  // the system's own code page tables
}

std::FILE* temporary_stream() {
    std::random_device seed;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path name =
            fs::temp_directory_path() / ("tavrel-stream-" + std::to_string(GetCurrentProcessId()) +
                                         "-" + std::to_string(seed()) + ".tmp");
        // CREATE_NEW: never a file another test program uses.
        const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            continue;
        }
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
        // The descriptor takes over the handle and the stream takes over the descriptor, so fclose
        // releases all three. Binary mode keeps line ends and byte counts as written.
        if (std::FILE* f = fd >= 0 ? _fdopen(fd, "w+b") : nullptr) {
            return f;
        }
        CloseHandle(h);
    }
    throw std::runtime_error("no temporary stream");
}

std::string native_program_path(const std::string& built_path) {
    // A path that does not start with a slash, such as one with a drive letter, is taken as native
    // already and keeps its slashes.
    if (built_path.empty() || built_path[0] != '/') {
        return built_path;
    }
    std::string p = "Z:" + built_path;  // Wine's drive for the host's root
    for (char& c : p) {
        c = c == '/' ? '\\' : c;
    }
    return p;
}

void write_sparse(const fs::path& path, const std::vector<file_piece>& pieces) {
    handle f{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create sparse file");
    }
    DWORD unused = 0;
    // Has to come before the writes, so that the gaps between pieces take no disk space. The
    // result is ignored because the contents are the same on a file system without sparse files.
    DeviceIoControl(f.h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    for (const file_piece& p : pieces) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(p.position);
        DWORD written = 0;
        // The written count is compared with the full size, so a piece too long for the 32-bit
        // length is reported instead of being cut short.
        if (!SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN) ||
            !WriteFile(f.h, p.data.data(), static_cast<DWORD>(p.data.size()), &written, nullptr) ||
            written != p.data.size()) {
            throw std::runtime_error("cannot write sparse file");
        }
    }
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const child_limits& limits) {
    if (limits.address_space || limits.file_size || limits.open_files) {
        throw std::runtime_error("resource limits are POSIX only");
    }
    // Arguments are bytes in the ANSI code page, as the tool reads them.
    std::wstring command = quoted(widen(CP_ACP, program));
    for (const std::string& a : args) {
        command += L' ' + quoted(widen(CP_ACP, a));
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    handle out_read, out_write, err_read, err_write;
    if (!CreatePipe(&out_read.h, &out_write.h, &inherit, 0) ||
        !CreatePipe(&err_read.h, &err_write.h, &inherit, 0)) {
        throw std::runtime_error("pipe failed");
    }
    // The pipes were created with both ends inheritable. The read ends belong to this process
    // alone, so they are taken out before the child starts.
    SetHandleInformation(out_read.h, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0);
    handle null_in{CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr)};

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null_in.h;
    si.hStdOutput = out_write.h;
    si.hStdError = err_write.h;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the modifiable buffer. Handle
    // inheritance is on because the child's standard streams are inherited handles.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                        &si, &pi)) {
        throw std::runtime_error("cannot start " + program);
    }
    handle process{pi.hProcess};
    handle thread{pi.hThread};
    CloseHandle(out_write.h);  // the child holds the only write ends now
    out_write.h = nullptr;
    CloseHandle(err_write.h);
    err_write.h = nullptr;

    run_result result;
    // The two pipes are read at the same time, since a child blocked on a full error pipe would
    // never finish its output. The thread writes to result.err, so it is joined before result is
    // returned.
    std::thread err_reader([&] { read_all(err_read.h, result.err); });
    read_all(out_read.h, result.out);
    err_reader.join();
    WaitForSingleObject(process.h, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.h, &code);
    // The code is unsigned, so a crash shows as a negative number: 0xC0000005 becomes -1073741819.
    // The signal field stays 0.
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace tavrel::testing
