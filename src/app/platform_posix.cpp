#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include <sys/types.h>

#include "app/platform.h"

namespace tavrel::platform {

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

bool is_path_separator(char c) {
    return c == '/';
}

bool has_drive_prefix(std::string_view) {
    return false;
}

bool may_be_archive(const char* path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

std::FILE* create_new(const char* name, bool& name_taken) {
    errno = 0;
    std::FILE* f = std::fopen(name, "wbx");
    name_taken = f == nullptr && errno == EEXIST;
    return f;
}

bool replace_file(const char* from, const char* to) {
    return std::rename(from, to) == 0;
}

void ignore_output_signals() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tavrel::platform
