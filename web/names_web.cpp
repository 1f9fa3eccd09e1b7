#include "names_web.h"

#include <cstdint>

extern "C" {
// Imported from the page (TextDecoder("shift_jis", {fatal: true})): the
// UTF-8 length written to `out`, or -1 when `in` does not convert or fit.
__attribute__((import_module("env"), import_name("tavrel_cp932_to_utf8"))) std::int32_t
tavrel_cp932_to_utf8(const char* in, std::uint32_t in_length, char* out, std::uint32_t capacity);
}

namespace tavrel::web {

bool cp932_to_utf8(std::string_view in, char* out, std::size_t capacity, std::size_t& length) {
    if (in.size() > UINT32_MAX || capacity > UINT32_MAX) {
        return false;
    }
    const std::int32_t n = tavrel_cp932_to_utf8(in.data(), static_cast<std::uint32_t>(in.size()),
                                                out, static_cast<std::uint32_t>(capacity));
    if (n < 0 || static_cast<std::size_t>(n) > capacity) {
        return false;
    }
    length = static_cast<std::size_t>(n);
    return true;
}

}  // namespace tavrel::web
