// The names module on Windows: '\' separates too, names are walked by
// characters of the ANSI code page, and the system converts code pages.
#include <windows.h>

#include "names/names.h"

namespace tavrel::names {

namespace {

// A name has at most 765 bytes of UTF-8 or 255 of code page 932, so at most
// that many UTF-16 units; longer input is refused.
constexpr int max_wide = 1024;

}  // namespace

std::optional<std::size_t> cp932_to_utf8(std::string_view in, char* out, std::size_t capacity) {
    if (in.empty()) {
        return 0;
    }
    wchar_t wide[max_wide];
    const int n = static_cast<int>(in.size());
    const int chars = in.size() <= max_wide ? MultiByteToWideChar(932, MB_ERR_INVALID_CHARS,
                                                                  in.data(), n, wide, max_wide)
                                            : 0;
    const int bytes = chars > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, chars, out,
                                                      static_cast<int>(capacity), nullptr, nullptr)
                                : 0;
    if (bytes <= 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(bytes);
}

std::optional<std::string> utf8_to_cp932(std::string_view in) {
    if (in.empty()) {
        return std::string();
    }
    wchar_t wide[max_wide];
    const int n = static_cast<int>(in.size());
    const int chars = in.size() <= max_wide ? MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                                                  in.data(), n, wide, max_wide)
                                            : 0;
    if (chars <= 0) {
        return std::nullopt;
    }
    std::string out(2 * static_cast<std::size_t>(chars), '\0');
    BOOL approximated = FALSE;
    const int bytes = WideCharToMultiByte(932, WC_NO_BEST_FIT_CHARS, wide, chars, out.data(),
                                          static_cast<int>(out.size()), nullptr, &approximated);
    if (bytes <= 0 || approximated) {
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(bytes));
    return out;
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

std::size_t character_length(std::string_view name, std::size_t at) {
    return at + 1 < name.size() && IsDBCSLeadByte(static_cast<BYTE>(name[at])) ? 2 : 1;
}

bool has_drive_prefix(std::string_view name) {
    return name.size() >= 2 && name[1] == ':';
}

}  // namespace tavrel::names
