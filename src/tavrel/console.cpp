#include "tavrel/console.h"

#include <algorithm>

#include "names/names.h"

namespace tavrel {

namespace {

// A text as a UTF-8 terminal shows it: converted where it is code page 932
// text. Long pieces go in slices cut between characters, so none is cut
// short. (Names are shown as the extraction layer shows them.)
void print_shown(const console_out& out, const text_piece& p) {
    constexpr std::size_t slice = 256;
    std::array<char, 3 * (slice + 1)> converted;  // a slice may end one byte later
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
        if (const std::optional<std::size_t> length =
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
        } else if (p.what == text_piece::kind::entry_name) {
            // A name has at most 255 bytes: the layer shows it whole.
            const extraction::shown_name shown = extraction::shown(p.bytes, out.utf8);
            std::fwrite(shown.chars.data(), 1, shown.length, out.stream);
        } else {
            print_shown(out, p);
        }
    }
    std::fflush(out.stream);
}

bool keeps_window_open(unsigned console_processes, bool output_is_console) {
    return console_processes == 1 && output_is_console;
}

}  // namespace tavrel
