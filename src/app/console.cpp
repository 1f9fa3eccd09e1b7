#include "app/console.h"

#include <algorithm>
#include <charconv>

#include "app/platform.h"

namespace tavrel {

namespace {

// A piece as a terminal shows it: converted to UTF-8 where the terminal is
// (bytes that are no code page 932 text stay as they are), and with a
// name's control bytes as '?'. They are never part of a Shift_JIS character.
void print_shown(const console_out& out, const text_piece& p) {
    std::array<char, 1024> shown;  // a name of 255 bytes gives at most 765
    std::size_t length = 0;
    if (!out.utf8 || !platform::cp932_to_utf8(p.bytes, shown.data(), shown.size(), length)) {
        length = std::min(p.bytes.size(), shown.size());
        std::copy_n(p.bytes.data(), length, shown.data());
    }
    if (p.what == text_piece::kind::entry_name) {
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(shown[i]);
            shown[i] = c < 0x20 || c == 0x7F ? '?' : shown[i];
        }
    }
    std::fwrite(shown.data(), 1, length, out.stream);
}

}  // namespace

void print_text(const console_out& out, std::initializer_list<text_piece> pieces) {
    for (const text_piece& p : pieces) {
        const bool as_stored = p.what == text_piece::kind::typed || !out.terminal ||
                               (!out.utf8 && p.what == text_piece::kind::text);
        if (as_stored) {
            std::fwrite(p.bytes.data(), 1, p.bytes.size(), out.stream);
        } else {
            print_shown(out, p);
        }
    }
    std::fflush(out.stream);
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

bool keeps_window_open(unsigned console_processes, bool output_is_console) {
    return console_processes == 1 && output_is_console;
}

}  // namespace tavrel
