// The names module in-process: the one key of every spelling of a path, the
// folder and leaf of a path, the terminal-safe form of a name, and code page
// 932 both ways.
#include <gtest/gtest.h>

#include <string>

#include "names/names.h"
#include "support/test_support.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;

TEST(NamesUnit, EverySpellingOfAFileHasOneKey) {
    struct key_case {
        std::string path;
        std::string key;
    };
    const key_case cases[] = {
        {"x.wav", "x.wav"},
        {"./x.wav", "x.wav"},
        {".//x.wav", "x.wav"},
        {"././x.wav", "x.wav"},
        {"bgm/title.wav", "bgm/title.wav"},
        {"bgm//./title.wav", "bgm/title.wav"},
        {"./bgm/./title.wav", "bgm/title.wav"},
        {"..x.wav", "..x.wav"},        // a leaf that starts with dots stays
        {"a/../b.wav", "a/../b.wav"},  // ".." is no "." : never folded away
        {"", ""},
#ifdef _WIN32
        {".\\bgm\\title.wav", "bgm/title.wav"},
        {"\x83\x5C.wav", "\x83\x5C.wav"},  // "ソ": its 5C byte is no separator
#endif
    };
    for (const key_case& c : cases) {
        EXPECT_EQ(names::same_file_key(c.path), c.key) << c.path;
    }
}

TEST(NamesUnit, FolderAndLeaf) {
    EXPECT_EQ(names::folder_length("x.wav"), 0u);
    EXPECT_EQ(names::folder_length("bgm/x.wav"), 4u);
    EXPECT_EQ(names::folder_length("a/b/"), 4u);
    EXPECT_EQ(names::leaf_of("/tmp/a/x.wav"), "x.wav");
    EXPECT_EQ(names::leaf_of("x.wav"), "x.wav");
#ifdef _WIN32
    EXPECT_EQ(names::leaf_of("\x83\x5C.wav"), "\x83\x5C.wav");
    EXPECT_EQ(names::leaf_of("d\\\x83\x5C.wav"), "\x83\x5C.wav");
#endif
}

TEST(NamesUnit, TerminalSafeForm) {
    struct safe_case {
        std::string bytes;
        bool utf8;
        std::string shown;
    };
    const safe_case cases[] = {
        {"plain.wv3", false, "plain.wv3"},
        {std::string("a\0b", 3), false, "a?b"},
        {"\x1B[2J\n\r\t\x7F", false, "?[2J????"},
        {"\x1F \x20", false, "? \x20"},
        // C1 controls are two bytes in UTF-8; one '?' stands for both.
        {"\xC2\x80\xC2\x9F", true, "??"},
        {"\xC2\x9B"
         "2J",
         true, "?2J"},
        {"\xC2\xA0\xC2\x7F", true, "\xC2\xA0\xC2?"},  // U+00A0 is text; C2 7F is no C1
        {"\xC2", true, "\xC2"},                       // cut short: nothing to replace
        // Elsewhere those bytes are Shift_JIS or raw bytes, shown as they are.
        {"\xC2\x85", false, "\xC2\x85"},
        {"\x83\x5C\x9B", false, "\x83\x5C\x9B"},
    };
    for (const safe_case& c : cases) {
        EXPECT_EQ(names::terminal_safe(c.bytes, c.utf8), c.shown) << c.bytes;
    }
}

// The two converters are each other's inverse on names the game can hold, and
// the way back refuses what code page 932 cannot spell.
// The lead bytes of code page 932 and the edges of their two ranges.
TEST(NamesUnit, CodePage932LeadBytes) {
    for (unsigned c = 0; c < 256; ++c) {
        const bool lead = (0x81 <= c && c <= 0x9F) || (0xE0 <= c && c <= 0xFC);
        EXPECT_EQ(names::is_cp932_lead_byte(static_cast<unsigned char>(c)), lead) << c;
    }
}

// Well-formed UTF-8 by its lead and continuation bytes; code page 932 names
// (the usual reason a name is not UTF-8) are not.
TEST(NamesUnit, Utf8Validity) {
    struct utf8_case {
        std::string bytes;
        bool valid;
    };
    const utf8_case cases[] = {
        {"", true},
        {"bgm/title.wav", true},
        {"\xC2\x80", true},           // the lowest two-byte lead
        {"\xE3\x82\xBD", true},       // U+30BD
        {"\xF4\x8F\xBF\xBF", true},   // the highest four-byte lead
        {"\xC1\xBF", false},          // an overlong lead
        {"\xF5\x80\x80\x80", false},  // past U+10FFFF
        {"\x80", false},              // a continuation alone
        {"\xE3\x82", false},          // cut short at the end
        {"\xE3\x28\xBD", false},      // a continuation that is none
        {"\x83\x5C.wav", false},      // code page 932 "ソ"
    };
    for (const utf8_case& c : cases) {
        EXPECT_EQ(names::valid_utf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
    }
    // A character cut short by the view's end, though its bytes go on.
    EXPECT_FALSE(names::valid_utf8(std::string_view("\xE3\x82\xBD", 2)));
}

TEST(NamesUnit, CodePage932BothWays) {
    if (!c_library_converts_cp932()) {
        GTEST_SKIP() << "this C library has no code page 932 converter";
    }
    const std::string names_cp932[] = {"title.wv3", "\x90\xED\x93\xAC.ver2.wv3", "\x83\x5C.wv3",
                                       "\xB1\xDD\xC3\xDE.wv5", ""};
    for (const std::string& cp932 : names_cp932) {
        char utf8[3 * 255];
        const std::optional<std::size_t> length = names::cp932_to_utf8(cp932, utf8, sizeof utf8);
        ASSERT_TRUE(length) << cp932;
        EXPECT_EQ(names::utf8_to_cp932(std::string(utf8, *length)), cp932);
    }
    EXPECT_EQ(names::utf8_to_cp932("\xC3\xA9t\xC3\xA9"), std::nullopt) << "é has no spelling";
    EXPECT_EQ(names::utf8_to_cp932("\xFF"), std::nullopt) << "not UTF-8";
    EXPECT_EQ(names::entry_spelling("\xC3\xA9.wv3", false), "\xC3\xA9.wv3") << "bytes kept";
    EXPECT_EQ(names::entry_spelling("plain.wv3", true), "plain.wv3");
    // A file named in code page 932 in another locale stands for those bytes
    // in a UTF-8 one; bytes that are neither have no spelling.
    EXPECT_EQ(names::entry_spelling("\x90\xED\x93\xAC.wv3", true), "\x90\xED\x93\xAC.wv3");
    EXPECT_EQ(names::entry_spelling("\x81.wv3", true), std::nullopt) << "a lead byte alone";
}

// A code page 932 name as the console and the messages show it: in UTF-8
// where the terminal is and the name is code page 932 text, with its
// controls as '?' either way.
TEST(NamesUnit, ShownNames) {
    if (!c_library_converts_cp932()) {
        GTEST_SKIP() << "this C library has no code page 932 converter";
    }
    const struct {
        std::string name;
        bool utf8;
        std::string shown;
    } cases[] = {
        {"\x90\xED\x93\xAC\n.wv3", true, "\xE6\x88\xA6\xE9\x97\x98?.wv3"},  // 戦闘
        {"\x90\xED\x93\xAC\n.wv3", false, "\x90\xED\x93\xAC?.wv3"},
        {"\xB1\x1B", true, "\xEF\xBD\xB1?"},  // half-width katakana: one byte, three in UTF-8
        {"\x81\x1B", true, "\x81?"},          // no code page 932 text: its bytes
        {"", true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names::shown_name(c.name, c.utf8), c.shown) << c.name;
    }
    // A path typed in a UTF-8 locale is shown as typed; one that is no UTF-8
    // as a code page 932 name.
    EXPECT_EQ(names::shown_path("\xE3\x82\xBD\x1B.wav", true), "\xE3\x82\xBD?.wav");
    EXPECT_EQ(names::shown_path("\x83\x5C.wav", true), "\xE3\x82\xBD.wav");
    EXPECT_EQ(names::shown_path("\x83\x5C.wav", false), "\x83\x5C.wav");
}

// The characters where code page 932 and plain Shift_JIS part: 7E is the
// tilde, not the overline; 5C the backslash, not the yen sign; 81 60 the
// full-width tilde, not the wave dash; 87 40, circled 1, exists only in code
// page 932. Each converts both ways as code page 932 has it.
TEST(NamesUnit, CodePage932IsNotPlainShiftJis) {
    if (!c_library_converts_cp932()) {
        GTEST_SKIP() << "this C library has no code page 932 converter";
    }
    const struct {
        std::string cp932;
        std::string utf8;
    } cases[] = {
        {"a~b.wv3", "a~b.wv3"},
        {"a\\b.wv3", "a\\b.wv3"},
        {"\x81\x60.wv3", "\xEF\xBD\x9E.wv3"},
        {"\x87\x40.wv3", "\xE2\x91\xA0.wv3"},
    };
    for (const auto& c : cases) {
        char utf8[3 * 255];
        const std::optional<std::size_t> length = names::cp932_to_utf8(c.cp932, utf8, sizeof utf8);
        ASSERT_TRUE(length) << c.cp932;
        EXPECT_EQ(std::string(utf8, *length), c.utf8) << c.cp932;
        EXPECT_EQ(names::utf8_to_cp932(c.utf8), c.cp932) << c.utf8;
    }
}

// A name as tavrel writes it: converted only when asked and possible, cut at
// its first zero byte, its last '.' onwards replaced.
TEST(NamesUnit, OutputNames) {
    EXPECT_EQ(names::output_name("a.b.wv3", false).view(), "a.b.wav");
    EXPECT_EQ(names::output_name("noext", false).view(), "noext.wav");
    EXPECT_EQ(names::output_name(std::string("x.wv3\0.y", 8), false).view(), "x.wav");
    EXPECT_EQ(names::output_name("bad\x83.wv3", true).view(), "bad\x83.wav");
    if (c_library_converts_cp932()) {
        EXPECT_EQ(names::output_name("\x83\x5C.wv3", true).view(), "\xE3\x82\xBD.wav");
        // 255 half-width katakana: 765 bytes of UTF-8 and ".wav" still fit.
        const std::string katakana(255, '\xB1');
        EXPECT_EQ(names::output_name(katakana, true).length, 765u + 4);
    }
    EXPECT_EQ(names::output_name("\x83\x5C.wv3", false).view(), "\x83\x5C.wav");
}

// A 5C byte after a lead byte of code page 932 (81-9F, E0-FC) is that
// character's second byte, after any other byte a backslash: on Windows a
// separator wherever folders are split, and in the form a name is saved in
// elsewhere. On POSIX systems a backslash never separates.
TEST(NamesUnit, A5CByteAfterALeadByteIsNoSeparator) {
#ifdef _WIN32
    constexpr bool backslash_separates = true;
#else
    constexpr bool backslash_separates = false;
#endif
    for (const unsigned first : {0x80u, 0x81u, 0x9Fu, 0xA0u, 0xDFu, 0xE0u, 0xFCu, 0xFDu}) {
        const bool lead = (0x81 <= first && first <= 0x9F) || (0xE0 <= first && first <= 0xFC);
        const bool splits = backslash_separates && !lead;
        const std::string one(1, static_cast<char>(first));
        const std::string name = one + "\\x.wav";
        const std::string shown = ::testing::PrintToString(name);
        EXPECT_EQ(names::portable_form(name, true).path, lead ? name : one + "/x.wav") << shown;
        EXPECT_EQ(names::character_length(name, 0), backslash_separates && lead ? 2u : 1u) << shown;
        EXPECT_EQ(names::folder_length(name), splits ? 2u : 0u) << shown;
        EXPECT_EQ(names::leaf_of(name), splits ? "x.wav" : name) << shown;
        const std::string key = splits ? one + "/x.wav" : name;
        EXPECT_EQ(names::same_file_key(name), key) << shown;
        EXPECT_EQ(names::output_key(one + "\\x.wv3", false), key) << shown;
        // A ".." after it leaves the folder only where the 5C separates.
        EXPECT_EQ(names::stays_in_working_directory(one + "\\..\\x.wav"), !splits) << shown;
    }
}

// Where a file goes outside tavrel on Linux (a zip file, a browser's folder,
// tavrel.exe): Windows' separators as '/', and the names left out of saves.
TEST(NamesUnit, PortableForm) {
    using r = names::portable_refusal;
    struct portable_case {
        std::string output;
        bool cp932;
        std::string path;
        r refusal;
    };
    const std::string longest(255, 'a');
    const portable_case cases[] = {
        {"bgm/title.wav", false, "bgm/title.wav", r::none},
        {"bgm\\title.wav", false, "bgm/title.wav", r::none},
        {"\x83\x5C.wav", true, "\x83\x5C.wav", r::none},       // "ソ": 5C is its second byte
        {"\x83\x5C\\x.wav", true, "\x83\x5C/x.wav", r::none},  // then a separator
        {"\xFD\x5C"
         "x.wav",
         true, "\xFD/x.wav", r::none},                             // FD leads no character
        {"\xE3\x82\xBD.wav", false, "\xE3\x82\xBD.wav", r::none},  // "ソ" in UTF-8
        {longest + ".wav", false, longest + ".wav", r::component_too_long},
        {longest.substr(4) + ".wav", false, longest.substr(4) + ".wav", r::none},
        {"d/" + longest.substr(4) + ".wav", false, "d/" + longest.substr(4) + ".wav", r::none},
        {"..\\..\\x.wav", false, "../../x.wav", r::leaves_folder},
        {"a\\..\\x.wav", false, "a/../x.wav", r::leaves_folder},
        {"C:\\win\\x.wav", false, "C:/win/x.wav", r::leaves_folder},
        {"C:x.wav", false, "C:x.wav", r::leaves_folder},
        {"\\\\srv\\x.wav", false, "//srv/x.wav", r::leaves_folder},
        {"\\x.wav", false, "/x.wav", r::leaves_folder},
        {"..x.wav", false, "..x.wav", r::none},
        {"con.wav", false, "con.wav", r::device_name},
        {"bgm\\Lpt1 .wav", false, "bgm/Lpt1 .wav", r::device_name},
        {"aux/x.wav", false, "aux/x.wav", r::device_name},
        {"com0.wav", false, "com0.wav", r::none},
        {"console.wav", false, "console.wav", r::none},
    };
    for (const portable_case& c : cases) {
        const names::portable_path p = names::portable_form(c.output, c.cp932);
        EXPECT_EQ(p.path, c.path) << c.output;
        EXPECT_EQ(p.refusal, c.refusal) << c.output;
    }
}

}  // namespace
}  // namespace tavrel
