// Japanese names on POSIX, with the built tool run in a fresh directory: in a
// UTF-8 locale files are named in UTF-8, and a terminal (a pseudo-terminal
// here) shows every text in UTF-8; into a pipe, and in any other locale, the
// console bytes and the file names are the stored Shift_JIS bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/expected_wav.h"
#include "support/test_support.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;

struct locale_case {
    const char* locale;
    bool terminal;
    bool utf8_names;
    bool utf8_console;
};

// "C_pipe", "CUTF8_terminal": the case's name in CTest and in messages.
std::string case_name(const locale_case& c) {
    std::string name = c.locale;
    std::erase_if(name, [](char ch) { return ch == '.' || ch == '-'; });
    return name + (c.terminal ? "_terminal" : "_pipe");
}

void PrintTo(const locale_case& c, std::ostream* os) {
    *os << case_name(c);
}

class JapaneseNames : public ::testing::TestWithParam<locale_case> {};

TEST_P(JapaneseNames, AreSpelledForTheLocaleAndTheConsole) {
    locale_case c = GetParam();
    // Without a converter in the C library every name keeps its bytes.
    c.utf8_names = c.utf8_names && c_library_converts_cp932();
    c.utf8_console = c.utf8_console && c_library_converts_cp932();
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    struct entry {
        std::string name;       // as stored: code page 932
        std::string utf8_file;  // the file in a UTF-8 locale
        std::string file;       // the file elsewhere
    };
    const entry entries[] = {
        {"\x90\xED\x93\xAC.ver2.wv3", "戦闘.ver2.wav", "\x90\xED\x93\xAC.ver2.wav"},
        {"\x83\x5C.wv3", "ソ.wav", "\x83\x5C.wav"},
        {"\xB2\xDD\xC4\xDB.x", "ｲﾝﾄﾛ.wav", "\xB2\xDD\xC4\xDB.wav"},  // half-width katakana
        {"bad\x83.wv3", "bad\x83.wav", "bad\x83.wav"},  // no code page 932 text: as stored
    };
    std::vector<testkit::fl4_file> files;
    for (const entry& e : entries) {
        files.push_back({e.name, sound});
    }
    scratch_dir dir;
    const std::string path = "音楽.fl4";  // typed in UTF-8: shown as typed everywhere
    ASSERT_TRUE(testkit::write_file((dir.path / path).string(), make_fl4(files)));

    // What the console shows of Shift_JIS text: the bytes, or UTF-8 on a
    // UTF-8 terminal, where a name that is no Shift_JIS text keeps its bytes.
    const auto shown = [&](const std::string& sjis_text) {
        if (!c.utf8_console) {
            return sjis_text;
        }
        try {
            return convert_text("UTF-8", "CP932", sjis_text);
        } catch (const std::exception&) {
            return sjis_text;
        }
    };
    std::string expected = shown(banner()) + path + shown(count_tail(4));
    std::vector<std::pair<std::string, bytes>> want = {{path, read_bytes(dir.path / path)}};
    std::uint32_t offset = 0;
    for (const entry& e : entries) {
        expected += "  " + shown(e.name) + shown(entry_place(offset, 38)) + written;
        offset += 38;
        want.emplace_back(c.utf8_names ? e.utf8_file : e.file, wav_of(sound));
    }
    expected += shown(finished());

    std::string out;
    if (c.terminal) {
        out = run_on_terminal(TAVREL_EXE, {path}, dir.path, c.locale);
    } else {
        const run_result r =
            run_program(TAVREL_EXE, {path}, dir.path,
                        {.address_space = {}, .file_size = {}, .user = {}, .locale = c.locale});
        EXPECT_EQ(r.err, "");
        out = r.out;
    }
    EXPECT_EQ(out, expected);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_in(dir.path), want);
}

INSTANTIATE_TEST_SUITE_P(Locales, JapaneseNames,
                         ::testing::Values(locale_case{"C", false, false, false},
                                           locale_case{"C", true, false, false},
                                           locale_case{"POSIX", true, false, false},
                                           locale_case{"C.UTF-8", false, true, false},
                                           locale_case{"C.UTF-8", true, true, true}),
                         [](const ::testing::TestParamInfo<locale_case>& info) {
                             return case_name(info.param);
                         });

// A half-width katakana is one byte in code page 932 and three in UTF-8, so
// a name of them may fit the file system as stored but not once converted.
// Such a name is not written at all: its stored bytes are no fallback.
TEST(HalfWidthNames, TooLongInUtf8AreNotWrittenUnderTheirStoredBytes) {
    if (!c_library_converts_cp932()) {
        GTEST_SKIP() << "no code page 932 converter: names keep their bytes";
    }
    struct length_case {
        std::size_t katakana;
        bool written;  // 3 bytes each plus ".wav" within 255
    };
    const length_case cases[] = {{83, true}, {84, false}, {200, false}};
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    for (const length_case& c : cases) {
        std::string stored;
        std::string utf8;
        for (std::size_t i = 0; i < c.katakana; ++i) {
            const auto b = static_cast<unsigned>(0xA1 + i % (0xDF - 0xA1 + 1));
            stored += static_cast<char>(b);
            // 0xA1..0xDF are U+FF61..U+FF9F: EF BD A1..BF, then EF BE 80..9F.
            const unsigned code = 0xFF61 + (b - 0xA1);
            utf8 += static_cast<char>(0xE0 | code >> 12);
            utf8 += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            utf8 += static_cast<char>(0x80 | (code & 0x3F));
        }
        scratch_dir dir;
        const fs::path archive = dir.path / "a.fl4";
        ASSERT_TRUE(testkit::write_file(archive.string(), make_fl4({{stored + ".x", sound}})));
        const run_result r =
            run_program(TAVREL_EXE, {"a.fl4"}, dir.path,
                        {.address_space = {}, .file_size = {}, .user = {}, .locale = "C.UTF-8"});
        EXPECT_EQ(r.out, banner() + count_line("a.fl4", 1) + entry_line(stored + ".x", 0, 38) +
                             (c.written ? written : not_written()) + finished())
            << c.katakana;
        std::vector<std::pair<std::string, bytes>> want = {{"a.fl4", read_bytes(archive)}};
        if (c.written) {
            want.emplace_back(utf8 + ".wav", wav_of(sound));
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(files_in(dir.path), want) << c.katakana;
    }
}

}  // namespace
}  // namespace tavrel
