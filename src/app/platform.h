// What differs between POSIX systems and Windows, behind plain functions:
// 64-bit seeks, path separators, file checks, creating and replacing files,
// interrupts, terminals and signal set-up. Exactly one of platform_posix.cpp
// and platform_windows.cpp is built into the tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tavrel::platform {

// Seeks to byte `pos` from the start; false when the position is out of the
// system's range or the seek fails.
bool seek_to(std::FILE* f, std::uint64_t pos);

// Seeks to the end and returns that position: the stream's size in bytes.
std::optional<std::uint64_t> seek_to_end(std::FILE* f);

// '/' everywhere; '\' too on Windows.
bool is_path_separator(char c);

// The number of bytes of the character that starts at `at` in a name: 2 on
// Windows for a lead byte of the ANSI code page with a byte after it (whose
// second byte, 0x5C included, is then never a separator), otherwise 1.
std::size_t character_length(std::string_view name, std::size_t at);

// True for "C:" and the like, which name another place on Windows.
bool has_drive_prefix(std::string_view name);

// True when `path` may be opened as an archive: a regular file, or a link to
// one. A FIFO or a device is refused before it is opened.
bool may_be_archive(const char* path);

// Creates `name` for binary writing only if no file of that name exists yet,
// with the permissions a new file gets. On failure returns null and sets
// `name_taken` when the name was in use.
std::FILE* create_new(const char* name, bool& name_taken);

// False when a file stands under `name` that this user could not open for
// writing (POSIX: no write access; Windows: the read-only attribute), so
// that replacing it would overwrite a protected file.
bool may_replace(const char* name);

// The longest name a temporary file may have, terminator included: beside
// an output name of up to 765 + 4 bytes (a name converted to UTF-8).
inline constexpr std::size_t max_temporary_name = 832;

// The temporary file in progress (one at a time): created like create_new,
// with the permission bits of `replaces` when a regular file stands there,
// and removed if an interrupt ends the tool before rename_temporary or
// remove_temporary settles it. Interrupts wait while its name is noted or
// forgotten, so the handler never sees half of a change.
std::FILE* create_temporary(const char* name, const char* replaces, bool& name_taken);
// Puts the closed temporary file in the place of `target`, replacing a file
// that stands there; on failure removes it. Never reports success while the
// old contents sit under another name.
bool rename_temporary(const char* temp, const char* target);
void remove_temporary(const char* temp);

// Removes the temporary file in progress on an interrupt (SIGINT, SIGTERM,
// SIGHUP; on Windows Ctrl-C, Ctrl-Break and closing the console), then lets
// the interrupt end the tool as it would have. An interrupt that the tool's
// parent set to be ignored stays ignored.
void install_interrupt_cleanup();

// A number that no other running process has: part of temporary names.
unsigned long process_id();

// True when `f` is a regular file on disk (not a device, a pipe or a
// console), so that seeks and sizes mean something.
bool is_disk_file(std::FILE* f);

// True when `f` writes to a terminal or a console, where control bytes in a
// name would be taken as commands.
bool is_terminal(std::FILE* f);

// True when the user's locale (LC_ALL, LC_CTYPE, LANG) has UTF-8 as its
// character set. Always false on Windows, whose file and console functions
// read names in the ANSI code page themselves. Leaves the C locale in place.
bool locale_is_utf8();

// Converts `in`, read as code page 932, to UTF-8 in `out`; false, with
// `out` unspecified, when `in` is not valid code page 932 or does not fit.
bool cp932_to_utf8(std::string_view in, char* out, std::size_t capacity, std::size_t& length);

// How many processes share the tool's console: 1 when it was started on a
// console of its own (Windows, dropped on in Explorer); 0 when there is no
// console or no such count (POSIX).
unsigned console_process_count();

// Waits until the user presses a key on the console.
void wait_for_key();

// Signals that must not end the tool: a console pipe that closed, a
// file-size limit reached (the write then fails and is reported).
void ignore_output_signals();

}  // namespace tavrel::platform
