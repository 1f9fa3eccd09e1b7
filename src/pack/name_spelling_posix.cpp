#include <iconv.h>

#include <algorithm>

#include "app/platform.h"
#include "pack/name_spelling.h"

namespace tavrel::pack {

std::optional<std::string> cp932_spelling(std::string_view name) {
    // ASCII is spelled the same in both, and needs no converter (a C library
    // may come without one).
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // The same test as tavrel's, so that both agree on where names are UTF-8.
    if (ascii || !platform::locale_is_utf8()) {
        return std::string(name);
    }
    const iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in(name);
    std::string out(2 * in.size() + 4, '\0');  // CP932 never takes more bytes than UTF-8
    char* from = in.data();
    std::size_t from_left = in.size();
    char* to = out.data();
    std::size_t to_left = out.size();
    const std::size_t done = iconv(cd, &from, &from_left, &to, &to_left);
    iconv_close(cd);
    // Any character iconv could only approximate counts as having no spelling.
    if (done != 0 || from_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - to_left);
    return out;
}

}  // namespace tavrel::pack
