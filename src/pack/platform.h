// What tavrel-pack needs of the system beyond the standard library: files
// created only when new, replaced in one step, 64-bit seeks, and the removal
// of an unfinished file when the program is interrupted. One implementation
// per system: platform_posix.cpp, platform_windows.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace tavrel::pack {

// The last component of a path: after the last '/' (or '\\' on Windows).
std::string_view leaf_of(std::string_view path);

// Opens `path` for binary writing only when no file of that name exists;
// null otherwise (`exists` then says whether that was the reason).
std::FILE* create_new_file(const char* path, bool& exists);

// Puts the file `from` in the place of `to`, replacing a file standing there.
bool replace_file(const char* from, const char* to);

// True when `path` names a regular file (or a link to one).
bool is_regular_file(const char* path);

bool seek_to(std::FILE* f, std::uint64_t position);

// The size of an open file, leaving it at its first byte.
std::optional<std::uint64_t> file_size(std::FILE* f);

// While set, an interruption (SIGINT, SIGTERM, SIGHUP) removes `path` before
// the program ends; null clears it. `path` must stay valid while set.
void remove_on_interrupt(const char* path);

}  // namespace tavrel::pack
