// Entry names and the files they become. Both tools spell and match file
// names through these functions only, so tavrel-pack finds an entry by the
// very file tavrel wrote for it:
//  - code page 932 to UTF-8 and back (one source per platform:
//    names_posix.cpp, names_windows.cpp and names_web.cpp), its lead bytes,
//    and whether a name is UTF-8;
//  - the output name of an entry, folder part included, and the one key that
//    names reaching the same file (`./x.wav`, `.//x.wav`, `x.wav`) share;
//  - the checks that keep a name inside the working folder;
//  - the form of a name that is safe to show on a terminal.
// console_texts.h beside it holds tavrel's console texts as their code page
// 932 bytes, for tavrel and for the page that shows what tavrel prints.
//
// How it fails: a function that can find no answer gives nothing, an empty
// std::optional. Nothing here throws but the standard containers' bad_alloc.
//
// Separators and characters are walked as the platform reads them: on
// Windows '\' separates too, and the second byte of a double-byte character
// of the ANSI code page (0x5C included) is never taken for one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::names {

// An entry name has at most 255 bytes.
inline constexpr std::size_t max_entry_name = 255;
// Code page 932 takes one or two bytes a character, UTF-8 up to three for
// them (half-width katakana: one byte becomes three).
inline constexpr std::size_t max_utf8_entry_name = 3 * max_entry_name;

// Converts `in`, read as code page 932, to UTF-8 in `out` and gives its
// length; nothing, with `out` unspecified, when `in` is not valid code page
// 932 or does not fit.
std::optional<std::size_t> cp932_to_utf8(std::string_view in, char* out, std::size_t capacity);

// `in`, UTF-8, as code page 932; nothing when some character has no exact
// code page 932 spelling (or the platform has no converter).
std::optional<std::string> utf8_to_cp932(std::string_view in);

// True for a lead byte of code page 932 (0x81-0x9F, 0xE0-0xFC): the byte
// after it belongs to the same character.
bool is_cp932_lead_byte(unsigned char c);

// True when `s` is well-formed UTF-8 by its lead and continuation bytes.
bool valid_utf8(std::string_view s);

// '/' everywhere; '\' too on Windows.
bool is_path_separator(char c);

// The number of bytes of the character that starts at `at` in a name: 2 on
// Windows for a lead byte of the ANSI code page with a byte after it,
// otherwise 1.
std::size_t character_length(std::string_view name, std::size_t at);

// True for "C:" and the like, which name another place on Windows.
bool has_drive_prefix(std::string_view name);

// A file name built without touching the heap: a name of at most 765 bytes
// (255 converted to UTF-8) plus ".wav".
struct file_name {
    std::array<char, max_utf8_entry_name + 5> chars;  // zero-terminated
    std::size_t length;
    std::string_view view() const { return {chars.data(), length}; }
    const char* c_str() const { return chars.data(); }
};

// The file tavrel writes for an entry called `entry_name` (at most 255 bytes,
// cut at its first zero byte): the name in UTF-8 when `utf8` is set and the
// name is code page 932 text, else its stored bytes; its last '.' and what
// follows replaced by ".wav", or ".wav" appended where it has no '.'.
file_name output_name(std::string_view entry_name, bool utf8);

// The entry name a file name stands for: `name` in code page 932 when `utf8`
// (names are then UTF-8 on this system), else its bytes; nothing when it has
// no code page 932 spelling. ASCII is the same in both, and a name that is
// no UTF-8 but code page 932 text (written in another locale) is its bytes.
std::optional<std::string> entry_spelling(std::string_view name, bool utf8);

// The one spelling of a relative path that every spelling of the same file
// shares: "." components and empty ones (doubled separators) dropped, the
// rest joined by '/'. "./a//b.wav" and "a/b.wav" give "a/b.wav".
std::string same_file_key(std::string_view path);

// The key of the file tavrel writes for an entry: same_file_key of its
// output name; nothing where tavrel writes no file for the name, as it would
// leave the working folder.
std::optional<std::string> output_key(std::string_view entry_name, bool utf8);

// The length of the folder part of `path`: up to and including its last
// separator.
std::size_t folder_length(std::string_view path);

// The last component of a path.
std::string_view leaf_of(std::string_view path);

// True when `name` stays inside the working folder: not absolute, no drive
// and no ".." component.
bool stays_in_working_directory(std::string_view name);

// A file system's longest name of one folder or file: 255 bytes on the common
// ones (NAME_MAX on Linux).
inline constexpr std::size_t max_component = 255;

// True when the last component of `path` names a Windows device: CON, PRN,
// AUX, NUL, COM1-9 and LPT1-9, in every folder, with any extension
// ("aux.fl4"), trailing blanks and case aside, also before a stream's ':'
// ("aux.x:s") or after a drive's; the console's CONIN$ and CONOUT$ only as
// the whole name (with trailing blanks and dots, which the system drops).
bool is_device_name(std::string_view path);

// What becomes of the file tavrel writes as `output` (its output name) when
// it is saved elsewhere than by tavrel on Linux: into a zip file, a folder
// the browser gives, or by tavrel.exe on Windows.
//   path     the path with each separator Windows sees as '/', the one
//            separator a zip file holds: '/', and '\' unless it is the second
//            byte of a double-byte character (`cp932`: the name is code page
//            932 bytes; else UTF-8 text, where every '\' is one);
//   refusal  why the file is not saved: a component over max_component bytes
//            (tavrel on Linux cannot write it either), or a name tavrel.exe
//            would not write (leading outside through "..", absolute, a
//            drive letter or a UNC path, a device name).
enum class portable_refusal { none, component_too_long, leaves_folder, device_name };
struct portable_path {
    std::string path;
    portable_refusal refusal = portable_refusal::none;
};
portable_path portable_form(std::string_view output, bool cp932);

// The name a save (a zip file, a folder the browser gives, a download) gives
// the file tavrel writes as `output`, one that Windows takes as well: the
// portable form's path with its "." and empty components dropped, and in
// each component
//   - a byte that is no UTF-8 text as %XX (upper-case hexadecimal),
//   - a control byte and each of < > : " \ | ? * as '_',
//   - each dot or blank at its end as '_',
//   - a device name (CON, aux.wav, COM1 ...) with '_' after its stem.
// `changed` when this differs from the portable form's own spelling (its
// separators aside). The refusals are the portable form's, but a device name
// is renamed and never refused; a component that grows past max_component
// bytes is component_too_long.
struct saved_name {
    std::string path;
    portable_refusal refusal = portable_refusal::none;
    bool changed = false;
};
saved_name saved_form(std::string_view output, bool cp932);

// `bytes` as a terminal may be shown them: C0 controls and DEL as '?', and
// with `utf8` the C1 controls (U+0080 to U+009F, bytes C2 80 to C2 9F) too,
// so that no name can move the cursor, end a line or start an escape
// sequence. Writes at most bytes.size() bytes to `out` and returns how many.
std::size_t terminal_safe(std::string_view bytes, bool utf8, char* out);
std::string terminal_safe(std::string_view bytes, bool utf8);

// A name stored as code page 932 bytes (an entry's) as a terminal is shown
// it: with `utf8`, converted to UTF-8 where it is code page 932 text (else its
// bytes), then terminal_safe. Writes at most 3 * name.size() bytes to `out`
// and returns how many. tavrel's console and tavrel-pack's messages show
// names through it.
std::size_t shown_name(std::string_view name, bool utf8, char* out);
std::string shown_name(std::string_view name, bool utf8);

// A path the user gave, as a message shows it: with `utf8`, one that is no
// UTF-8 as shown_name shows it (code page 932 bytes, a file named in
// another locale); else terminal_safe of its bytes.
std::string shown_path(std::string_view path, bool utf8);

}  // namespace tavrel::names
