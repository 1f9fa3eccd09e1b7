// The names module in the browser: '/' is the one separator, and the page's
// own decoder (TextDecoder "shift_jis") reads code page 932. The browser has
// no encoder back to code page 932, so nothing has such a spelling here.
#include <cstdint>

#include "names/names.h"

extern "C" {
// Imported from the page: the UTF-8 length written to `out`, or -1 when `in`
// is not code page 932 text or does not fit.
__attribute__((import_module("env"), import_name("tavrel_cp932_to_utf8"))) std::int32_t
tavrel_cp932_to_utf8(const char* in, std::uint32_t in_length, char* out, std::uint32_t capacity);
}

namespace tavrel::names {

std::optional<std::size_t> cp932_to_utf8(std::string_view in, char* out, std::size_t capacity) {
    if (in.size() > UINT32_MAX || capacity > UINT32_MAX) {
        return std::nullopt;
    }
    const std::int32_t n = tavrel_cp932_to_utf8(in.data(), static_cast<std::uint32_t>(in.size()),
                                                out, static_cast<std::uint32_t>(capacity));
    if (n < 0 || static_cast<std::size_t>(n) > capacity) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(n);
}

std::optional<std::string> utf8_to_cp932(std::string_view) {
    return std::nullopt;
}

bool is_path_separator(char c) {
    return c == '/';
}

std::size_t character_length(std::string_view, std::size_t) {
    return 1;
}

bool has_drive_prefix(std::string_view) {
    return false;
}

}  // namespace tavrel::names
