// Console pieces in-process: the pause decision of a dropped-on Windows run,
// the pause text's bytes, the code page 932 conversion and how each kind of
// piece is shown on a UTF-8 terminal and elsewhere.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "names/names.h"
#include "support/test_support.h"
#include "tavrel/tavrel.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;

TEST(Console, WaitsForAKeyOnlyAloneOnItsOwnConsole) {
    struct pause_case {
        unsigned processes;
        bool output_is_console;
        bool waits;
    };
    const pause_case cases[] = {
        {1, true, true},    // dropped on in Explorer: the window is the tool's own
        {2, true, false},   // started from cmd.exe, which shares the console
        {3, true, false},   // from a batch file under cmd.exe
        {1, false, false},  // its own console, but output redirected
        {0, true, false},   // no console count (POSIX, or detached)
        {0, false, false},
    };
    for (const pause_case& c : cases) {
        EXPECT_EQ(keeps_window_open(c.processes, c.output_is_console), c.waits)
            << c.processes << " processes, output to console " << c.output_is_console;
    }
}

TEST(Console, PauseTextIsShiftJis) {
    EXPECT_EQ(std::string(text::press_any_key), sjis("続行するには何かキーを押してください . . ."));
}

TEST(Console, CodePage932ToUtf8) {
    if (!c_library_converts_cp932()) {
        GTEST_SKIP() << "this C library has no code page 932 converter";
    }
    struct conversion_case {
        const char* what;
        std::string cp932;
        bool valid;
        std::string utf8;
    };
    const conversion_case cases[] = {
        {"ASCII", "title.theme", true, "title.theme"},
        {"empty", "", true, ""},
        {"kanji and ASCII", "\x90\xED\x93\xAC.ver2", true, "\xE6\x88\xA6\xE9\x97\x98.ver2"},
        {"0x5C as second byte", "\x83\x5C.wv3", true, "\xE3\x82\xBD.wv3"},
        {"half-width katakana", "\xB1\xDD", true, "\xEF\xBD\xB1\xEF\xBE\x9D"},
        {"lead byte at the end", "abc\x83", false, ""},
        {"lead byte before a space", "\x83 x", false, ""},
        {"lead byte before a dot", "\x90\xED\x83.x", false, ""},
    };
    for (const conversion_case& c : cases) {
        char out[64];
        const std::optional<std::size_t> length = names::cp932_to_utf8(c.cp932, out, sizeof out);
        EXPECT_EQ(length.has_value(), c.valid) << c.what;
        if (c.valid && length) {
            EXPECT_EQ(std::string(out, *length), c.utf8) << c.what;
        }
    }
    // "ソソ" needs 6 bytes of UTF-8: a buffer of 5 refuses it.
    char small[5];
    EXPECT_EQ(names::cp932_to_utf8("\x83\x5C\x83\x5C", small, sizeof small), std::nullopt);
    char exact[6];
    EXPECT_EQ(names::cp932_to_utf8("\x83\x5C\x83\x5C", exact, sizeof exact), 6u);
}

std::string printed(const console_out& c, std::initializer_list<text_piece> pieces) {
    print_text(c, pieces);
    std::string out;
    std::rewind(c.stream);
    for (int ch; (ch = std::fgetc(c.stream)) != EOF;) {
        out.push_back(static_cast<char>(ch));
    }
    std::fclose(c.stream);
    return out;
}

TEST(Console, EachKindOfPieceAsEachConsoleShowsIt) {
    const std::string name = "\x83\x5C\x1B[2J\x07.x";  // "ソ", an escape sequence, BEL
    const std::string path = "\xE9\x9F\xB3.fl4";       // "音.fl4" typed in UTF-8
    struct console_case {
        const char* what;
        bool terminal;
        bool utf8;
        std::string shown;
    };
    // A terminal shows a name's control bytes as '?'; a UTF-8 one also gets
    // texts and names in UTF-8. The typed path stays as typed everywhere (read
    // as code page 932 its bytes would be other characters).
    const console_case cases[] = {
        {"file or pipe", false, false, cannot_open(path + "  " + name)},
        {"terminal", true, false, cannot_open(path + "  \x83\x5C?[2J?.x")},
        {"UTF-8 terminal", true, true, "ファイル " + path + "  ソ?[2J?.x を開けません.\n"},
    };
    for (const console_case& c : cases) {
        if (c.utf8 && !c_library_converts_cp932()) {
            continue;  // this C library cannot convert: no console is shown UTF-8
        }
        EXPECT_EQ(printed({temporary_stream(), c.terminal, c.utf8},
                          {text::cannot_open_prefix, typed(path), text::entry_indent,
                           entry_name(name), text::cannot_open_suffix}),
                  c.shown)
            << c.what;
    }
    // On a UTF-8 terminal a name that is no code page 932 text keeps its
    // bytes, all but its control bytes.
    EXPECT_EQ(
        printed({temporary_stream(), true, true}, {entry_name("bad\x83\x07.x"), text::entry_done}),
        "bad\x83?.x\n");
    // C1 controls reach a UTF-8 terminal as two bytes C2 80-9F: in a name
    // kept raw (no code page 932 text) they are '?' there, and only there.
    const std::string c1 =
        "\xC2\x9B"
        "31m\xC2\x85\xC2\xA0\x83";  // CSI, NEL, no-break space
    EXPECT_EQ(printed({temporary_stream(), true, true}, {entry_name(c1)}), "?31m?\xC2\xA0\x83");
    EXPECT_EQ(printed({temporary_stream(), true, false}, {entry_name(c1)}), c1);
}

// A piece longer than any buffer the console uses goes out whole, converted
// where the terminal is UTF-8 and raw elsewhere; a double-byte character on a
// slice boundary is not split.
TEST(Console, LongPiecesGoOutWhole) {
    std::string long_text;
    std::string long_utf8;
    for (int i = 0; i < 1500; ++i) {
        long_text += i % 3 == 0 ? "a" : "\x83\x5C";  // "a", "ソ": lead bytes at odd places too
        long_utf8 += i % 3 == 0 ? "a" : "\xE3\x82\xBD";
    }
    const text_piece piece(long_text);
    EXPECT_EQ(printed({temporary_stream(), false, false}, {piece}), long_text);
    EXPECT_EQ(printed({temporary_stream(), true, false}, {piece}), long_text);
    if (c_library_converts_cp932()) {
        EXPECT_EQ(printed({temporary_stream(), true, true}, {piece}), long_utf8);
    }
}

}  // namespace
}  // namespace tavrel
