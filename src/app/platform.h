// What differs between POSIX systems and Windows, behind plain functions:
// 64-bit seeks, path separators, file checks, creating and replacing files
// and signal set-up. Exactly one of platform_posix.cpp and
// platform_windows.cpp is built into the tool.
#pragma once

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

// True for "C:" and the like, which name another place on Windows.
bool has_drive_prefix(std::string_view name);

// True when `path` may be opened as an archive: a regular file, or a link to
// one. A FIFO or a device is refused before it is opened.
bool may_be_archive(const char* path);

// Creates `name` for binary writing only if no file of that name exists yet.
// On failure returns null and sets `name_taken` when the name was in use.
std::FILE* create_new(const char* name, bool& name_taken);

// Puts the closed file `from` in the place of `to`, replacing a file that
// stands there.
bool replace_file(const char* from, const char* to);

// Signals that must not end the tool: a console pipe that closed, a
// file-size limit reached (the write then fails and is reported).
void ignore_output_signals();

}  // namespace tavrel::platform
