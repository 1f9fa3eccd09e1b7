#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <system_error>

#include "app/platform.h"

namespace tavrel::platform {

bool seek_to(std::FILE* f, std::uint64_t pos) {
    return pos <= static_cast<std::uint64_t>(LONG_MAX) &&
           std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0;
}

std::optional<std::uint64_t> seek_to_end(std::FILE* f) {
    const bool at_end = std::fseek(f, 0, SEEK_END) == 0;
    const long end = at_end ? std::ftell(f) : -1;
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
