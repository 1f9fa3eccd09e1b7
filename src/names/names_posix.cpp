// The names module on POSIX systems: '/' is the one separator, and iconv
// converts between code page 932 and UTF-8.
#include <iconv.h>

#include "names/names.h"

namespace tavrel::names {

namespace {

// Converts all of `in`; false at an invalid or unfinished character
// (EILSEQ, EINVAL) or a full buffer (E2BIG), and with `exact` also when
// iconv could only approximate some character (irreversible conversions).
bool convert(const char* to_code, const char* from_code, std::string_view in, char* out,
             std::size_t capacity, std::size_t& length, bool exact) {
    const iconv_t cd = iconv_open(to_code, from_code);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* from = const_cast<char*>(in.data());  // iconv takes char** but does not write
    std::size_t from_left = in.size();
    char* to = out;
    std::size_t to_left = capacity;
    constexpr auto failed = static_cast<std::size_t>(-1);
    const std::size_t done = iconv(cd, &from, &from_left, &to, &to_left);
    const bool ok = done != failed && (!exact || done == 0) &&
                    iconv(cd, nullptr, nullptr, &to, &to_left) != failed;
    iconv_close(cd);
    length = capacity - to_left;
    return ok && from_left == 0;
}

}  // namespace

std::optional<std::size_t> cp932_to_utf8(std::string_view in, char* out, std::size_t capacity) {
    std::size_t length = 0;
    if (!convert("UTF-8", "CP932", in, out, capacity, length, false)) {
        return std::nullopt;
    }
    return length;
}

std::optional<std::string> utf8_to_cp932(std::string_view in) {
    std::string out(2 * in.size() + 4, '\0');  // CP932 never takes more bytes than UTF-8
    std::size_t length = 0;
    if (!convert("CP932", "UTF-8", in, out.data(), out.size(), length, true)) {
        return std::nullopt;
    }
    out.resize(length);
    // iconv spells some characters as others without calling it inexact
    // (U+00A3 as the full-width U+FFE1): only a spelling that reads back as
    // `in` is one.
    std::string back(3 * out.size() + 4, '\0');
    if (!convert("UTF-8", "CP932", out, back.data(), back.size(), length, false) ||
        std::string_view(back.data(), length) != in) {
        return std::nullopt;
    }
    return out;
}

bool is_path_separator(char c) {
    return c == '/';
}

std::size_t character_length(std::string_view, std::size_t) {
    return 1;  // no byte of a UTF-8 or Shift_JIS character other than '/' itself is 0x2F
}

bool has_drive_prefix(std::string_view) {
    return false;
}

}  // namespace tavrel::names
