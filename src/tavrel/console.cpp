#include "tavrel/console.h"

#include <algorithm>
#include <charconv>

#include "names/names.h"

namespace tavrel {

namespace {

// A piece as a terminal shows it: converted to UTF-8 where the terminal is
// (bytes that are no code page 932 text stay as they are), and with a
// name's control bytes as '?'. They are never part of a Shift_JIS character.
// Long pieces go in slices cut between characters, so none is cut short.
void print_shown(const console_out& out, const text_piece& p) {
    constexpr std::size_t slice = 256;
    std::array<char, 3 * (slice + 1)> converted;  // a slice may end one byte later
    std::array<char, 3 * (slice + 1)> shown;
    std::string_view rest = p.bytes;
    while (!rest.empty()) {
        std::size_t take = std::min(rest.size(), slice);
        if (take < rest.size()) {
            // Never end a slice on a lead byte: walk the characters up to it.
            std::size_t at = 0;
            while (at < take) {
                at += names::is_cp932_lead_byte(static_cast<unsigned char>(rest[at])) ? 2 : 1;
            }
            take = std::min(at, rest.size());
        }
        const std::string_view piece = rest.substr(0, take);
        rest.remove_prefix(take);
        std::string_view bytes = piece;
        if (p.what == text_piece::kind::entry_name) {
            bytes =
                std::string_view(shown.data(), names::shown_name(piece, out.utf8, shown.data()));
        } else if (const std::optional<std::size_t> length =
                       out.utf8 ? names::cp932_to_utf8(piece, converted.data(), converted.size())
                                : std::nullopt) {
            bytes = std::string_view(converted.data(), *length);
        }
        std::fwrite(bytes.data(), 1, bytes.size(), out.stream);
    }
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
