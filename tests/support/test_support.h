// The test kit, which links no module of the programs: scratch directories,
// files, text in code page 932, the expected console texts and running a
// built program. The walk's part is walk_in_process.h, the expected WAV
// files expected_wav.h.
#pragma once

#ifndef _WIN32
#include <sys/types.h>  // pid_t
#endif

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fl4_writer.h"

namespace tavrel::testing {

// AddressSanitizer reserves terabytes of shadow memory at start-up, so a
// program built with it cannot run under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool under_asan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool under_asan = true;
#else
inline constexpr bool under_asan = false;
#endif
#else
inline constexpr bool under_asan = false;
#endif

using testkit::bytes;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
struct scratch_dir {
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;
    std::filesystem::path path;
};

// Makes `dir` the working directory for the object's lifetime.
struct working_dir {
    explicit working_dir(const std::filesystem::path& dir);
    ~working_dir();
    working_dir(const working_dir&) = delete;
    working_dir& operator=(const working_dir&) = delete;
    std::filesystem::path previous;
};

bytes read_bytes(const std::filesystem::path& path);

// What differs between the hosts the tests run on (test_host_posix.cpp,
// test_host_windows.cpp): text conversion, files, child processes.
#ifdef _WIN32
inline constexpr bool running_on_windows = true;
#else
inline constexpr bool running_on_windows = false;
#endif

// `text` converted between two character sets named as iconv names them
// ("CP932", "UTF-8"); throws when it is not representable.
std::string convert_text(const char* to, const char* from, const std::string& text);

// The name under which the host lists a file created under the name bytes
// `name`: the bytes themselves on POSIX; on Windows the name read in the ANSI
// code page, as the system's narrow file functions read it, in UTF-8.
std::string host_file_name(const std::string& name);

// False where the C library has no code page 932 converter (a target's C
// library run under an emulator may lack its converter modules): there the
// tool keeps every name's stored bytes, in any locale.
bool c_library_converts_cp932();

// A fresh file open for reading and writing, removed when closed (std::tmpfile
// is not safe for parallel test programs on Windows, where it may fail).
std::FILE* temporary_stream();

// The path of a program built for the host, as the host's process API takes
// it: on Windows under Wine a build path "/x/y.exe" is "Z:\x\y.exe".
std::string native_program_path(const std::string& built_path);

// The files of `dir` (recursively) as path relative to it → contents.
std::vector<std::pair<std::string, bytes>> files_in(const std::filesystem::path& dir);

// Converts readable UTF-8 to the Shift_JIS bytes the tool prints, so expected
// texts are written independently of the tool's own byte tables.
std::string sjis(const std::string& utf8);

// The file name that a Shift_JIS name becomes on the platform: the bytes
// themselves on Linux; on Windows (under Wine) the name is stored as Unicode,
// which Linux shows as UTF-8.
std::string stored_name(bool windows, const std::string& sjis_name);

// The two banner lines every run starts with, with the version of this build.
std::string banner();

// "  NAME  Offset=0x%08X, Size=%d" for an entry, without its ending.
std::string entry_line(const std::string& name, std::uint32_t offset, std::uint32_t size);
// The part after the name: "  Offset=0x%08X, Size=%d".
std::string entry_place(std::uint32_t offset, std::uint32_t size);

// The entry line endings: decoded and written, not decodable, not written.
inline const std::string written = "\n";
std::string not_decodable();
std::string not_written();

// "%s：%d files\n" and "終了しました.\n"; count_tail is the part after the path.
std::string count_line(const std::string& path, std::uint32_t count);
std::string count_tail(std::uint32_t count);
std::string finished();

// "ファイル %s を開けません.\n": the archive named on the command line cannot be opened.
std::string cannot_open(const std::string& path);

// Writes a sparse file: each piece's bytes at its position, holes between.
struct file_piece {
    std::uint64_t position;
    bytes data;
};
void write_sparse(const std::filesystem::path& path, const std::vector<file_piece>& pieces);

struct child_limits {
    std::optional<std::uint64_t> address_space;  // RLIMIT_AS
    std::optional<std::uint64_t> file_size;      // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<unsigned> user;                // group and user id to run as (the caller is root)
    std::string locale = "C";  // LC_ALL (POSIX; Wine keeps its own); empty: as it is here
    std::optional<std::uint64_t> open_files = {};  // RLIMIT_NOFILE
    std::vector<int> closed = {};  // standard descriptors the child starts without (POSIX)
};

struct run_result {
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
    int exit_code = -1;  // when it exited normally
    int signal = 0;      // when a signal ended it
};

// Runs `program` with `args` in `cwd`, with standard input closed.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, const child_limits& limits = {});

#ifndef _WIN32
// How a child process ended: its exit status, or the signal that ended it.
struct child_end {
    int exit_code = -1;  // when it exited normally
    int signal = 0;      // when a signal ended it
};

// How spawn_child starts a program. The standard streams are descriptors of
// this process (-1: /dev/null); only they stay open in the child, so open
// other descriptors close-on-exec. The child's interrupt, pipe and file-size
// signals are at their default actions, as a shell leaves them, except
// `ignored_signal`, and SIGXFSZ under a file-size limit unless
// `file_size_signal` (then a write past it ends the child).
struct child_setup {
    std::filesystem::path cwd;
    int std_in = -1;
    int std_out = -1;
    int std_err = -1;
    child_limits limits = {};
    int ignored_signal = 0;  // as nohup leaves SIGHUP
    bool file_size_signal = false;
};

// Starts `argv` (argv[0] the program's path) as `setup` says; throws when
// there is no child. The child must be waited for (wait_child).
pid_t spawn_child(const std::vector<std::string>& argv, const child_setup& setup);

// Waits for the child to end.
child_end wait_child(pid_t pid);

// How the child ended, if it has (it is then gone); nothing while it runs.
std::optional<child_end> poll_child(pid_t pid);

// A copy of a program built here in a fresh folder that every user may enter,
// for a child run as another user: the build tree may lie in a folder only
// its owner may enter (a clone in root's home folder). `binary` is the built
// program; when `program` is a script that starts it (under an emulator), the
// script is copied too and starts the copy.
struct reachable_program {
    reachable_program(const std::string& program, const std::string& binary);
    scratch_dir dir;
    std::string path;     // the copy to run; empty when none could be made
    std::string failure;  // then: why
};

// Runs `program` with `args` in `cwd` with its standard output on a
// pseudo-terminal in raw mode (line ends pass unchanged) and LC_ALL set to
// `locale`; returns what reached the terminal.
std::string run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd, const std::string& locale = "C");
#endif

}  // namespace tavrel::testing

namespace tavrel::testing {

// The tool under test: the program these tests were built with, a Windows
// build when they are (console line ends are then CR LF).
struct tool_under_test {
    std::string program;
    bool windows = false;
};
tool_under_test built_tool(const std::string& exe);

// Runs the tool with `args` in `cwd`.
run_result run_tool(const tool_under_test& tool, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const child_limits& limits = {});

// `text` as the tool prints it on its platform: "\n" becomes "\r\n" on Windows.
std::string console_bytes(const tool_under_test& tool, const std::string& text);

}  // namespace tavrel::testing
