// Writing console texts: the pieces of one text go out byte for byte and the
// stream is flushed, so a console shows each text, a half-finished entry line
// included, the moment it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "extraction/extraction.h"

namespace tavrel {

// Where the texts go. On a terminal control bytes in an entry name are shown
// as '?', so a name cannot send commands to it; on a UTF-8 terminal the
// Shift_JIS texts and entry names are also shown converted to UTF-8.
// Anywhere else every byte goes out unchanged.
struct console_out {
    std::FILE* stream;
    bool terminal = false;
    bool utf8 = false;  // only together with terminal
};

// One piece of a text, by what its bytes are: Shift_JIS text, an entry's
// name (Shift_JIS from the archive), or bytes the user typed (the archive
// path), which are never converted.
struct text_piece {
    enum class kind { text, entry_name, typed };
    std::string_view bytes;
    kind what = kind::text;
    text_piece(std::string_view text) : bytes(text) {}
    text_piece(std::string_view b, kind k) : bytes(b), what(k) {}
};
inline text_piece entry_name(std::string_view name) {
    return {name, text_piece::kind::entry_name};
}
inline text_piece typed(std::string_view user_bytes) {
    return {user_bytes, text_piece::kind::typed};
}

void print_text(const console_out& out, std::initializer_list<text_piece> pieces);

// Unchanged bytes, for callers that have only a stream.
inline void print_text(std::FILE* stream, std::initializer_list<text_piece> pieces) {
    print_text(console_out{stream}, pieces);
}

// "%d" and "%08X" of a 32-bit field, as the extraction layer formats them.
using extraction::hex8;
using extraction::number_text;
using extraction::signed_decimal;

// Whether the tool waits for a key before it ends, so that the console
// window it was given when dropped on in Explorer stays open to be read:
// only when it is the one process on that console and prints to it.
bool keeps_window_open(unsigned console_processes, bool output_is_console);

}  // namespace tavrel
