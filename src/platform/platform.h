// What differs between POSIX systems and Windows, behind plain functions, and
// the one safe output both tools write through: 64-bit seeks, opening a file
// to read without waiting, which file a path names, exclusive creates,
// durable replacement, interrupts, terminals, locales and signals. Exactly
// one of platform_posix.cpp and platform_windows.cpp is built; output_file.cpp
// holds what both share.
//
// One way to fail: a call that the system may refuse reports it as an
// os_error (returned, or beside what the call returns); the system's own
// numbers stay inside this module. output_file adds a verdict of its own,
// failure, for what stands under a target name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::platform {

// How a call to the system failed: nothing (the call worked), or a kind the
// tools act on and the system's words for it. Made only by the platform
// sources, from errno or GetLastError() (`of_system`) or from the C library's
// errno after a stream call (`of_c_library`, the same on POSIX).
class os_error {
  public:
    enum class kind {
        none,
        not_found,   // no file of that name
        name_taken,  // an exclusive create found a file there
        other,
    };
    os_error() = default;
    static os_error of_system(int number) { return os_error(number, false); }
    static os_error of_c_library(int number) { return os_error(number, true); }
    bool failed() const { return number_ != 0; }
    kind what() const;
    // The system's words ("No such file or directory").
    std::string text() const;

  private:
    os_error(int number, bool c_library) : number_(number), c_library_(c_library) {}
    int number_ = 0;
    bool c_library_ = false;
};

// Why the last read or write of a stream failed, as the C library says.
os_error stream_error();

// Makes sure descriptors 0, 1 and 2 are open (on the null device where the
// parent closed one), so that no file the tool opens takes the place of
// standard input, output or error and gets its messages. Called first in
// main, before any file is opened; false when one could not be opened.
bool open_standard_streams();

// Seeks to byte `pos` from the start; false when the position is out of the
// system's range or the seek fails.
bool seek_to(std::FILE* f, std::uint64_t pos);

// Seeks to the end and returns that position: the stream's size in bytes.
std::optional<std::uint64_t> seek_to_end(std::FILE* f);

// A file open for binary reading, at its first byte, and its size.
struct regular_file {
    std::FILE* stream;
    std::uint64_t size;
};

// Opens `path` for binary reading when it is a regular file on disk (or a
// link to one) that can be read: not a directory, a FIFO or a device (on
// Windows NUL, CON, COM1 ...). The open never waits, even for a FIFO that
// takes the file's place meanwhile: the check is made on the open file.
// `error` says why on failure (none when the file is not a regular one).
// Nothing on the way allocates but the stream.
std::optional<regular_file> open_regular_file(const char* path, os_error& error);

// Which file a path or an open stream is: the device and inode on POSIX, the
// volume serial number and file index on Windows. Two names of one file
// (links, "./x", another spelling) have the same identity.
struct file_identity {
    std::uint64_t volume;
    std::uint64_t index;
    friend bool operator==(const file_identity&, const file_identity&) = default;
};
std::optional<file_identity> identity_of(const char* path);
std::optional<file_identity> identity_of(std::FILE* open_file);

// Creates `name` for binary writing only if no file of that name exists yet,
// with the permissions a new file gets. On failure returns null and sets
// `error` (kind name_taken when the name was in use).
std::FILE* create_new(const char* name, os_error& error);

// The longest name a temporary file may have, terminator included: beside
// an output path as long as the system takes.
inline constexpr std::size_t max_temporary_name = 4096;  // PATH_MAX on Linux

// The temporary file in progress (one at a time): created like create_new,
// with the permission bits of `replaces` when a regular file stands there,
// and removed if an interrupt ends the tool before rename_temporary or
// remove_temporary settles it. Interrupts wait while its name is noted or
// forgotten, so the handler never sees half of a change.
// A name too long to note is refused with no system error.
std::FILE* create_temporary(const char* name, const char* replaces, os_error& error);
// Puts the closed temporary file in the place of `target`, replacing a file
// that stands there (POSIX rename; Windows MoveFileEx, written through when
// `durable`); on failure removes it and says why.
os_error rename_temporary(const char* temp, const char* target, bool durable);
void remove_temporary(const char* temp);

// Writes what the system holds of `f` to the disk.
os_error flush_to_disk(std::FILE* f);
// Starts writing out what the system holds of `f`, without waiting for it.
void start_writeback(std::FILE* f);

// Folders whose new names must reach the disk before the tool ends (POSIX:
// fsync of the folder; Windows writes a replacement through already). One is
// kept at a time: noting another syncs the one before, so a walk that writes
// into one folder syncs it once.
class folder_sync {
  public:
    folder_sync() = default;
    ~folder_sync() { finish(); }
    folder_sync(const folder_sync&) = delete;
    folder_sync& operator=(const folder_sync&) = delete;
    // `folder` is the folder part of a path ("" for the working folder).
    // The failure of a sync, if one failed.
    os_error note(std::string_view folder);
    os_error finish();

  private:
    std::array<char, max_temporary_name> folder_{};
    bool pending_ = false;
};

// The one safe output, for both tools: a temporary file beside `target`,
// put under the target name only once complete. Until then, and whenever it
// is abandoned, interrupted or fails, the file that stood under that name is
// left as it was and the temporary file is removed.
class output_file {
  public:
    enum class durability {
        when_replacing,  // flushed to disk only when a file stood under the name
        always,          // flushed whatever (an archive may be the only copy)
    };
    // A symbolic link under the target name (POSIX; Windows follows none):
    enum class links {
        replace,  // replaced by the new file, what it points to untouched
        follow,   // the file at the end of its chain is replaced, the link kept
    };
    enum class failure {
        none,
        empty_name,        // "" names no file
        protected_target,  // a file stands there that this user may not write
        folder,            // a folder stands there
        not_a_file,        // a device or a FIFO stands there
        device_name,       // a Windows device name (CON, NUL, aux.fl4, CONIN$ ...)
        dangling_link,     // followed links lead to no file (or round in a loop)
        name_too_long,
        cannot_create,   // the temporary file (error() says why)
        cannot_write,    // its bytes could not be flushed or closed
        cannot_replace,  // the rename, or the sync of its folder, failed
    };

    output_file() = default;
    ~output_file() { abandon(); }
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // What open would find under `target` before it creates anything: none
    // where a file can be written there, else why not (also name_too_long).
    static failure check(const char* target, links l);
    // Creates the temporary file; false with why() set when it cannot.
    bool open(const char* target, durability d, links l);
    // The stream to write (binary, unbuffered), while open.
    std::FILE* stream() const { return file_; }
    // Where the file will be flushed to disk, starts writing out what it
    // holds so far without waiting, so that the flush at commit has less
    // left to wait for (Linux; nothing elsewhere).
    void start_writeback();
    // Closes the complete file, flushes it to disk where its durability asks
    // for that, and renames it over the target. The folder's new entry is
    // synced now, or noted in `folders` to be synced before the tool ends.
    bool commit(folder_sync* folders = nullptr);
    // Closes and removes the temporary file; nothing when none is open.
    void abandon();

    failure why() const { return failure_; }
    // The system's part of a failure to create, write or replace.
    os_error error() const { return error_; }

  private:
    // Notes the name to replace (the end of a followed chain of links) and
    // whether it must reach the disk; the verdict on what stands there.
    failure settle_target(const char* target, durability d, links l);

    std::array<char, max_temporary_name> temp_{};
    std::array<char, max_temporary_name> target_{};
    std::size_t folder_length_ = 0;
    std::FILE* file_ = nullptr;
    bool durable_ = false;
    failure failure_ = failure::none;
    os_error error_;
};

// Removes the temporary file in progress on an interrupt (SIGINT, SIGTERM,
// SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing the console), then lets
// the interrupt end the tool as it would have. An interrupt that the tool's
// parent set to be ignored stays ignored.
void install_interrupt_cleanup();

// Calls `start` with the interrupts held off in the calling thread, so that
// the threads it starts inherit that and never take one: an interrupt then
// reaches the thread that creates temporary files, which holds it off while
// it names one, and the handler never reads a name half written. (On
// Windows the handler runs on a thread of its own; `start` is just called.)
void start_threads_without_interrupts(const std::function<void()>& start);

// How many processors the tool may run on (its affinity where the system
// says), at least 1.
unsigned usable_cores();

// True when `f` writes to a terminal or a console, where control bytes in a
// name would be taken as commands.
bool is_terminal(std::FILE* f);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its
// character set. Always false on Windows, whose file and console functions
// read names in the ANSI code page themselves. Leaves the C locale in place.
bool locale_is_utf8();

// How many processes share the tool's console: 1 when it was started on a
// console of its own (Windows, dropped on in Explorer); 0 when there is no
// console or no such count (POSIX).
unsigned console_process_count();

// An entry buffer of `size` (> 0) bytes to be released with release_large_buffer,
// or null when the heap refuses. From 32 MiB on, where the system offers huge
// pages for the asking (Linux in its default "madvise" mode), it starts on a
// huge-page boundary and every whole huge page in it is advised to be one: a
// 64 MB buffer then takes a few dozen page faults instead of 15,626. Smaller
// ones are malloc's, which serves them again from memory an earlier entry gave
// back, with no faults at all.
void* allocate_large_buffer(std::size_t size);
void release_large_buffer(void* buffer);

// Waits until the user presses a key on the console.
void wait_for_key();

// Signals that must not end the tool: a console pipe that closed, a
// file-size limit reached (the write then fails and is reported).
void ignore_output_signals();

// Internal to the platform sources: the state of the file under a target
// name, the end of a chain of symbolic links, and a number no other running
// process has (part of temporary names).
enum class target_state { absent, replaceable, protected_file, folder, not_a_file, device_name };
target_state state_of(const char* target);
enum class link_end { not_a_link, resolved, dangling, too_long };
// When `path` is a symbolic link, the path of the file its chain of links
// ends at (relative links taken from the folder of the link), in `to`.
link_end follow_links(const char* path, std::array<char, max_temporary_name>& to);
unsigned long process_id();
// errno on POSIX, GetLastError() on Windows.
os_error last_error();
void clear_last_error();

}  // namespace tavrel::platform
