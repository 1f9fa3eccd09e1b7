// Putting sounds back: the rules tavrel-pack and the web page share, so that
// both write the same bytes and say the same words. Bytes and records in,
// bytes and messages out; nothing here opens a file or prints.
//  - open_game: a game archive's layout, refused as tavrel-pack refuses it,
//    with its warnings;
//  - game::match: which entry a WAV file given back replaces (the one whose
//    file tavrel writes at its path, else the one written file of its name);
//  - game::sound_of: the memo of what tavrel decodes, one decode per byte
//    range however many records share it;
//  - encode_replacement, encode_new: a WAV file read, checked and encoded
//    for an entry, or the reason it cannot be;
//  - new_entry_names: the entries of a new archive;
//  - rebuild: the game's archive written again, each replaced record's bytes
//    taken from a supplier in directory order.
//
// How it fails: every operation returns a verdict. Each refusal comes with
// the message that says why (added to the caller's list); `no_memory` adds none,
// since what ran out of memory is the caller's run: the caller reports it
// with no_memory_message. An allocation that the input's size decides is
// made without throwing, or tried first as a nothrow probe of its size where
// a std::vector makes it, so no exception leaves the module, in tavrel-pack
// as in the page (which has none).
//
// Threads: a game is opened and every input matched on one thread (matching
// fills the memo). The encoders read only their arguments and may run on
// several threads at once; the rebuild asks its supplier for one record at
// a time, in directory order, so a driver may encode ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fl4/fl4.h"
#include "sound/decode.h"
#include "sound/wav_reader.h"
#include "sound/wv3_encoder.h"

namespace tavrel::putback {

// One line for the user, about `file`: a caller shows it as "file: text".
struct message {
    std::string file;
    std::string text;
};
using messages = std::vector<message>;

// "file: text".
std::string line(const message& m);

// What became of an operation; every verdict but done and no_memory adds the
// message that says why.
enum class verdict {
    done,
    archive_refused,  // open_game: no archive tavrel-pack rebuilds
    no_entry,         // match: no sound entry fits the input
    several_entries,  // match: several written files have its name
    entry_taken,      // replacements::take: an earlier input has the entry
    wav_refused,      // the WAV reader refused the file
    too_long,         // the sound does not fit the entry's format
    name_refused,     // new_entry_names: a name cannot be an entry's
    write_failed,     // rebuild: the sink refused, or the archive grew too large
    read_failed,      // rebuild: the game's archive could not be read again
    no_memory,        // no message added: the caller says no_memory_message
};

// What a caller says on no_memory, about the file it was making.
message no_memory_message(std::string_view file);

// True when `bytes` can be had from the heap right now (a nothrow probe).
bool room_for(std::uint64_t bytes);

// An error line lists this many candidates, then how many more there are.
inline constexpr std::size_t listed_candidates = 10;

// The entry's sound fields when tavrel decodes it, and so writes a file for
// it; nothing for an entry outside the archive, one that is no sound or one
// that does not fit in memory.
std::optional<sound_fields> decodable_sound(const fl4::byte_source& archive,
                                            const fl4::fl4_header& header,
                                            const fl4::fl4_dir_entry& record);

// A game's archive opened for putting sounds back. It reads the archive
// through the byte source given to open_game, which must outlive it. Its
// indexes of records by key, file name and byte range are sorted once when
// it is opened and searched by halving: whatever names and ranges an archive
// holds, opening costs n log n and a match the records it looks at.
class game {
  public:
    game() = default;
    game(game&&) = default;
    game& operator=(game&&) = default;
    game(const game&) = delete;  // large: moved, never copied
    game& operator=(const game&) = delete;

    const std::string& name() const { return name_; }
    const fl4::archive_layout& layout() const { return layout_; }
    const fl4::byte_source& source() const { return *source_; }
    std::size_t record_count() const { return layout_.records.size(); }

    // Record `record`'s sound when tavrel decodes it (remembered for every
    // record at the same position with the same size).
    const std::optional<sound_fields>& sound_of(std::size_t record);
    // The same once sound_of or match asked for it or for a record over the
    // same bytes (a matched record always is), else nothing; it only reads,
    // so encoders on several threads may ask at once.
    std::optional<sound_fields> known_sound(std::size_t record) const;

    // The record that the WAV file `input` replaces, `key` being
    // names::same_file_key of its path from the working folder: by that path,
    // else by its file name. no_entry or several_entries, with a message
    // naming `input` (the first listed_candidates files listed, then how many
    // more).
    verdict match(std::string_view input, std::string_view key, std::size_t& record,
                  messages& said);

  private:
    friend verdict open_game(const fl4::byte_source&, std::string_view, bool, game&, messages&);
    // The records of one key: [begin, end) of by_key_.
    struct key_run {
        std::size_t begin;
        std::size_t end;
    };
    // Sorts the indexes, once keys_ and layout_ are filled.
    void index_records();
    std::optional<key_run> run_of(std::string_view key) const;
    // The last record of `run` that tavrel decodes: the one whose sound the
    // file holds in the end.
    std::optional<std::size_t> written_by(key_run run);

    const fl4::byte_source* source_ = nullptr;
    std::string name_;
    fl4::archive_layout layout_;
    std::vector<std::optional<std::string>> keys_;  // output_key of each record
    // The records that have a key, by key and then by number; each distinct
    // key's run, by the key's file name and then by its first record.
    std::vector<std::size_t> by_key_;
    std::vector<key_run> by_leaf_;
    // Each record's slot in the memo, one slot per distinct position and
    // size; a slot is filled once asked.
    std::vector<std::size_t> range_slot_;
    std::vector<std::optional<std::optional<sound_fields>>> by_range_;
};

// Reads the layout of `archive`, called `name` in messages; archive_refused
// (the reason about `name`) where tavrel-pack refuses it. A record whose bytes lie
// outside the file adds a warning; `utf8` says how tavrel spells file names.
verdict open_game(const fl4::byte_source& archive, std::string_view name, bool utf8, game& g,
                  messages& said);

// Which input replaces which record.
class replacements {
  public:
    explicit replacements(std::size_t records) : by_record_(records) {}
    // Record `record` takes the input `input`; entry_taken (about `input`)
    // when an earlier input took it.
    verdict take(std::size_t record, std::string_view input, messages& said);
    bool replaces(std::size_t record) const { return by_record_[record].has_value(); }
    // The number of the input (in the order taken) and its name.
    std::size_t input_of(std::size_t record) const { return *by_record_[record]; }
    const std::string& input_name(std::size_t input) const { return inputs_[input]; }
    std::size_t size() const { return inputs_.size(); }

  private:
    std::vector<std::optional<std::size_t>> by_record_;
    std::vector<std::string> inputs_;
};

// The WV3.0 block align a replacement of `channels` channels is written
// with: the entry's own while it fits that channel count, else the one a new
// sound of those channels gets.
std::uint16_t replacement_block_align(const sound_fields& entry, std::uint16_t channels);

// The entry for the WAV file `file` (`size` bytes at `wav`) replacing an
// entry of `entry`'s fields, in its format, appended to `out`. Messages about
// `file`: the WAV reader's warning, another rate or channel count than the
// entry's; wav_refused or too_long, the refusal said last. The parts of the
// sound that are coded independently may take up to `threads` threads
// (encode_wv3, encode_wv5a); the bytes are those of one. Beside `wav` it
// takes the samples (2 bytes each) and the encoding (wv3_entry_size,
// wv5a_encoding_bytes): no_memory when they do not fit.
verdict encode_replacement(std::string_view file, const std::uint8_t* wav, std::size_t size,
                           const sound_fields& entry, wv3_search search,
                           std::vector<std::uint8_t>& out, messages& said, unsigned threads = 1);

// The same for an entry of a new archive, in `format`.
verdict encode_new(std::string_view file, const std::uint8_t* wav, std::size_t size,
                   sound_format format, wv3_search search, std::vector<std::uint8_t>& out,
                   messages& said, unsigned threads = 1);

// The entry names of a new archive, one per input in `format` (its stem and
// the format's extension, in code page 932 when `utf8`); name_refused at the
// first name that has no spelling, is too long or is given twice.
verdict new_entry_names(const std::vector<std::string>& inputs, sound_format format, bool utf8,
                        std::vector<std::string>& entry_names, messages& said);

// Why writing the archive `out` failed; `system_reason` follows "cannot
// write" where the sink has one.
message write_failure_message(std::string_view out, fl4::write_failure failure,
                              std::string_view system_reason);

// Where a rebuild takes each replaced record's new bytes, asked in directory
// order, each valid until the next call. Anything but done stops the rebuild,
// which returns it (the supplier said why).
class entry_bytes {
  public:
    virtual ~entry_bytes() = default;
    virtual verdict bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) = 0;
};

// Writes the game's archive again to `sink`, byte for byte but for the
// records `plan` replaces. write_failed, with a message about `out`, when
// the sink refuses (`system_reason`, when given, says why) or the archive
// would pass 2 GiB; read_failed, with a message about the game, when its
// bytes can no longer be read (`read_reason`, when given, says why).
verdict rebuild(const game& g, const replacements& plan, entry_bytes& supply, fl4::byte_sink& sink,
                std::string_view out, std::string (*system_reason)(), messages& said,
                const std::function<std::string()>& read_reason = {});

}  // namespace tavrel::putback
