// Every text tavrel prints, as the exact Shift_JIS (code page 932) bytes
// that go to standard output, each with its decoded form beside it. Texts that
// take a value are split around it: prefix, value, suffix.
#pragma once

#include <string_view>

namespace tavrel::text {

// 「セリカノ」（ORVELL） BGMデータ展開ツール\n
inline constexpr std::string_view banner =
    "\x81u\x83Z\x83\x8A\x83J\x83m\x81v\x81iORVELL\x81j BGM\x83"
    "f\x81[\x83^\x93W\x8AJ\x83"
    "c\x81[\x83\x8B\n";

// 22 spaces, the credit, \n; the version is the project's (CMakeLists.txt).
inline constexpr std::string_view credit = "                      tavrel " TAVREL_VERSION
                                           "  (c) 2026 the tavrel developers, MIT License\n";

// \n  usage : tavrel [*.FL4ファイル名（フルパス指定）]\n
inline constexpr std::string_view usage =
    "\n  usage : tavrel [*.FL4\x83t\x83@\x83"
    "C\x83\x8B\x96\xBC\x81i\x83t\x83\x8B\x83p\x83X\x8Ew\x92\xE8\x81j]\n";

// ファイル %s を開けません.\n
inline constexpr std::string_view cannot_open_prefix =
    "\x83t\x83@\x83"
    "C\x83\x8B ";
inline constexpr std::string_view cannot_open_suffix =
    " \x82\xF0\x8AJ\x82\xAF\x82\xDC\x82\xB9\x82\xF1.\n";

// ファイル %s は FL4.0 アーカイブではありません.\n
inline constexpr std::string_view not_fl4_prefix = cannot_open_prefix;
inline constexpr std::string_view not_fl4_suffix =
    " \x82\xCD FL4.0 \x83"
    "A\x81[\x83J\x83"
    "C\x83u\x82\xC5\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1.\n";

// アーカイブ内にファイルが見つかりません.\n
inline constexpr std::string_view no_files =
    "\x83"
    "A\x81[\x83J\x83"
    "C\x83u\x93\xE0\x82\xC9\x83t\x83@\x83"
    "C\x83\x8B\x82\xAA\x8C\xA9\x82\xC2\x82\xA9\x82\xE8\x82\xDC\x82\xB9\x82\xF1.\n";

// フッタサイズが異常です（%dbytes）.\n
inline constexpr std::string_view bad_footer_prefix =
    "\x83t\x83"
    "b\x83^\x83T\x83"
    "C\x83Y\x82\xAA\x88\xD9\x8F\xED\x82\xC5\x82\xB7\x81i";
inline constexpr std::string_view bad_footer_suffix = "bytes\x81j.\n";

// %s：%d files\n
inline constexpr std::string_view file_count_separator =
    "\x81"
    "F";
inline constexpr std::string_view file_count_suffix = " files\n";

// "  %s  Offset=0x%08X, Size=%d", with no line end: the entry's line.
inline constexpr std::string_view entry_indent = "  ";
inline constexpr std::string_view entry_offset = "  Offset=0x";
inline constexpr std::string_view entry_size = ", Size=";

// Ends the line of an entry that was decoded and written.
inline constexpr std::string_view entry_done = "\n";

//  - デコードできません.\n
inline constexpr std::string_view cannot_decode =
    " - \x83"
    "f\x83R\x81[\x83h\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

//  - 書き込めません.\n  (decoded, but its WAV file could not be written)
inline constexpr std::string_view cannot_write =
    " - \x8F\x91\x82\xAB\x8D\x9E\x82\xDF\x82\xDC\x82\xB9\x82\xF1.\n";

// 終了しました.\n
inline constexpr std::string_view finished = "\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD.\n";

// 続行するには何かキーを押してください . . .  (no line end: the key ends the run)
inline constexpr std::string_view press_any_key =
    "\x91\xB1\x8Ds\x82\xB7\x82\xE9\x82\xC9\x82\xCD\x89\xBD\x82\xA9\x83L\x81[\x82\xF0\x89\x9F"
    "\x82\xB5\x82\xC4\x82\xAD\x82\xBE\x82\xB3\x82\xA2 . . .";

}  // namespace tavrel::text
