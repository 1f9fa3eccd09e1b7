#include "app/console.h"

#include <charconv>

namespace tavrel {

void print_text(std::FILE* console, std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) {
        std::fwrite(piece.data(), 1, piece.size(), console);
    }
    std::fflush(console);
}

number_text signed_decimal(std::uint32_t value) {
    number_text t{};
    const auto as_signed = static_cast<std::int32_t>(value);  // modulo 2^32
    const auto r = std::to_chars(t.chars.data(), t.chars.data() + t.chars.size(), as_signed);
    t.length = static_cast<std::size_t>(r.ptr - t.chars.data());
    return t;
}

number_text hex8(std::uint32_t value) {
    constexpr char digits[] = "0123456789ABCDEF";
    number_text t{};
    for (int i = 0; i < 8; ++i) {
        t.chars[7 - i] = digits[(value >> (4 * i)) & 0xF];
    }
    t.length = 8;
    return t;
}

}  // namespace tavrel
