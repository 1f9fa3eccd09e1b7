#include <climits>

#include "app/platform.h"

namespace tavrel::platform {

namespace {

bool file_exists(const char* name) {
    std::FILE* existing = std::fopen(name, "rb");
    if (existing == nullptr) {
        return false;
    }
    std::fclose(existing);
    return true;
}

// "<dir of target>.tavrel-<n>.tmp" that no file has yet, to move an old file
// aside under.
bool unused_aside_name(const char* target, char (&aside)[300]) {
    const std::string_view t = target;
    std::size_t dir = t.size();
    while (dir > 0 && !is_path_separator(t[dir - 1])) {
        --dir;
    }
    for (unsigned n = 0; n < 100; ++n) {
        const int len = std::snprintf(aside, sizeof aside, "%.*s.tavrel-%u.tmp",
                                      static_cast<int>(dir), target, n);
        if (len > 0 && static_cast<std::size_t>(len) < sizeof aside && !file_exists(aside)) {
            return true;
        }
    }
    return false;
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

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':';
}

// Converting the narrow path could fail, so here the open and the seek check
// decide alone.
bool may_be_archive(const char*) {
    return true;
}

// The runtime has no exclusive-create mode, so a name in use is found by
// looking.
std::FILE* create_new(const char* name, bool& name_taken) {
    name_taken = file_exists(name);
    return name_taken ? nullptr : std::fopen(name, "wb");
}

// rename() does not replace an existing file here: move the old file aside,
// move the new one in, and put the old one back if that fails.
bool replace_file(const char* from, const char* to) {
    if (std::rename(from, to) == 0) {
        return true;
    }
    char aside[300];
    if (!file_exists(to) || !unused_aside_name(to, aside) || std::rename(to, aside) != 0) {
        return false;  // not a file we may replace (a directory, say), or no room aside
    }
    if (std::rename(from, to) != 0) {
        std::rename(aside, to);
        return false;
    }
    std::remove(aside);
    return true;
}

// Windows has neither SIGPIPE nor SIGXFSZ.
void ignore_output_signals() {}

}  // namespace tavrel::platform
