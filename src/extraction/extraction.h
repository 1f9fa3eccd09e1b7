// What tavrel shows and writes for each directory record, for tavrel's walk
// and for the page alike, so that the two can never part:
//  - the line's parts as printed: the name as a terminal shows it, the
//    offset as "%08X" and the size as "%d" of a u32; the header's line and
//    the closing one;
//  - how the line ends and why (result, ending_of, ending_text);
//  - reading an entry and decoding it, its WAV file's bytes handed to a sink
//    as they are decoded, and the WAV header's fields read back;
//  - the file tavrel writes, and what the page expects tavrel's line to be;
//  - the saves of a whole archive (save_plan): which entry wins where
//    several write one file (the later), the path each file has in a zip
//    file or a folder, made one that Windows takes and apart from every
//    other, or why it is left out.
// Nothing here opens a file or prints: the program and the page do, through
// these answers.
//
// How it fails: every step that can fail gives a result, and reason() has
// the words for each (English; the page shows its own translation). The
// entry's buffers come from the caller's buffer source: a refused input
// buffer is result::no_memory, a refused sample buffer not_a_sound (the
// decoders' false). The save plan grows standard containers, so running out
// of memory there is std::bad_alloc (an abort in the page, which probes
// first); nothing else throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl4/fl4.h"
#include "names/names.h"
#include "sound/sound_entry.h"

namespace tavrel::extraction {

// What became of an entry, for its line and for the saves.
enum class result {
    done,             // decoded and its file written; in a save, under its own name
    not_a_sound,      // the decoders refused the entry's bytes
    outside_archive,  // its bytes lie (partly) outside the archive, or cannot be read
    no_memory,        // its bytes could not be held: the line stays open
    leaves_folder,    // its file would lie outside the working folder: none is written
    name_too_long,    // a part of its file's name is over 255 bytes
    is_the_archive,   // its file is the archive being read, which is never replaced
    cannot_write,     // the file system refused its file (full, protected, a folder ...)
    // Saves only:
    renamed,          // saved under a name Windows takes, or apart from another file's
    superseded,       // a later entry writes the same file, which holds that sound
    windows_outside,  // on Windows its name leads outside the folder: left out
    not_written,      // tavrel writes no file for it (its line says why): left out
};

// The words for a result, as tavrel-pack and the page's English frame say them.
std::string_view reason(result r);

// How an entry's line ends, one of its four traces.
enum class ending {
    written,        // "\n"
    cannot_decode,  // " - デコードできません.\n"
    cannot_write,   // " - 書き込めません.\n"
    left_open,      // nothing: the next text follows on the same line
};
ending ending_of(result line);
// The console's code page 932 bytes that end the line.
std::string_view ending_text(ending e);

// A number formatted into a small fixed buffer, so printing never allocates.
struct number_text {
    std::array<char, 16> chars;
    std::size_t length;
    std::string_view view() const { return {chars.data(), length}; }
};
// "%d" of a 32-bit field: values of 2^31 and above show as negative numbers.
number_text signed_decimal(std::uint32_t value);
// "%08X": eight upper-case hexadecimal digits.
number_text hex8(std::uint32_t value);

// A name as a terminal is shown it: in UTF-8 when `utf8` and the name is
// code page 932 text (else its bytes), control characters as '?'
// (names::terminal_safe). At most 255 bytes of name, so no heap.
struct shown_name {
    std::array<char, names::max_utf8_entry_name> chars;
    std::size_t length;
    std::string_view view() const { return {chars.data(), length}; }
};
shown_name shown(std::string_view name, bool utf8);

// The parts of an entry's line, "  %s  Offset=0x%08X, Size=%d", as a
// terminal is shown them (`utf8`: a UTF-8 terminal).
struct entry_line {
    shown_name name;
    number_text offset;
    number_text size;
};
entry_line line_of(const fl4::fl4_dir_entry& record, bool utf8);

// The line a header check prints: `lead`, then the archive path when
// `path`, then `middle`, the number when `number`, then `tail`, each a
// console text (code page 932 bytes, its line end included).
struct header_line {
    std::string_view lead;
    bool path = false;
    std::string_view middle;
    std::optional<number_text> number;
    std::string_view tail;
};
header_line line_of(fl4::header_verdict verdict, const fl4::fl4_header& header);
// "ファイル %s を開けません.\n": the archive cannot be opened and read.
header_line cannot_open_line();
// What follows the entries' lines after a header check: "終了しました.\n"
// after a walk, nothing where the header was refused.
std::string_view closing_text(fl4::header_verdict verdict);

// Reads the bytes of `record` into `into` as tavrel does: done,
// outside_archive (also a read that fails) or no_memory.
result read(const fl4::byte_source& archive, const fl4::fl4_header& header,
            const fl4::fl4_dir_entry& record, fl4::entry_buffer& into);

// Where a WAV file's bytes go as they are decoded: the 44-byte header
// first, then each stretch of samples in the file's byte order. A false
// write is remembered; nothing more is written then.
class wav_sink {
  public:
    virtual ~wav_sink() = default;
    virtual bool write(const std::uint8_t* bytes, std::size_t count) = 0;
};

// Decodes `size` bytes at `input` into `entry` (reset first, its buffers
// from `buffers`, the heap when null): done, with the samples in `entry`
// (little-endian, as the file holds them) until release_pcm, or
// not_a_sound. With `out`, the file's bytes go there as they are decoded;
// `*wrote` says whether every write took them (false also when not_a_sound).
result decode(const std::uint8_t* input, std::uint32_t size, const buffer_source* buffers,
              sound_entry& entry, wav_sink* out = nullptr, bool* wrote = nullptr);

// A decoded entry's WAV header, its fields read back.
struct wav_fields {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint32_t data_size;  // the samples' bytes
};
wav_fields fields_of(const wav_header& header);

// The file tavrel writes for an entry is names::output_name's. True when
// that name is the entry's converted to UTF-8 (`utf8` and the name is code
// page 932 text), false when it keeps the stored bytes.
bool converted(std::string_view entry_name, bool utf8);

// leaves_folder where tavrel writes no file of that name, else done.
result where_written(std::string_view output_name);

// The line tavrel on Linux ends an entry with, given what decoding it gave
// (`decoded`) and its file's name, on a file system that takes every name
// of at most 255 bytes a component: for the page, which writes no file.
result expected_line(result decoded, std::string_view output_name);

// The saves of one archive: rows added in directory order, then finish()
// settles which file each save holds and under which name. Before that,
// each row's save and path are those its own name gives (renamed where
// Windows refuses it, or left out), as yet apart from no other.
class save_plan {
  public:
    // The entry's line result, its output name, and whether that name is
    // code page 932 bytes as stored (not converted).
    void add(result line, std::string_view output_name, bool stored_bytes);
    void finish();

    std::size_t size() const { return rows_.size(); }
    // done, renamed, superseded, or why the row is left out.
    result save(std::size_t row) const { return rows_[row].save; }
    // Where a saved row's file goes ('/' separators, UTF-8); a superseded
    // row's is its winner's; "" for one left out.
    const std::string& path(std::size_t row) const { return rows_[row].path; }
    // The row whose sound the file holds once tavrel is done: the last
    // written of those that write it; the row itself when it is not written.
    std::size_t winner(std::size_t row) const { return rows_[row].winner; }

  private:
    struct row {
        result line;
        std::string key;  // names::same_file_key of the output name
        names::saved_name saved;
        result save = result::not_written;
        std::string path;
        std::size_t winner = 0;
    };
    std::vector<row> rows_;
};

}  // namespace tavrel::extraction
