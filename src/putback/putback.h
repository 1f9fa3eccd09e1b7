// Putting sounds back: the whole job of tavrel-pack and of the web page, so
// that both write the same bytes and say the same words. Bytes and records
// in, bytes and messages out; nothing here opens a file or prints.
//  - session: the job in the order it must go, for both front-ends: the
//    game's archive read once (or a new archive begun), every input taken
//    (matched to the record it replaces, or given for one record) and every
//    refusal found before anything is encoded, the encode jobs handed out in
//    the order the archive takes them, the archive written. tavrel-pack runs
//    it whole (session::run, with a front_end that opens its files and
//    encodes ahead in its window of jobs); the page runs it a step at a time
//    (take, job, kept, write_pieces) and encodes in its workers;
//  - encode_job and encode: one input's encoding, a value that needs no game
//    (the entry's sound fields, the block-align rule, replacement_options),
//    so that it runs on any thread or in any worker;
//  - the rules the session stands on: open_game (a game archive's layout,
//    refused as tavrel-pack refuses it, with its warnings), game::match
//    (which entry an input replaces: the one whose file tavrel writes at its
//    path, else the one written file of its name), game::sound_of (the memo
//    of what tavrel decodes, one decode per byte range), rebuild;
//  - the words: every message, and reason() for the verdicts of the modules
//    below (fl4's layout and write failures, the WAV reader's refusals and
//    notes), which have no words of their own.
//
// How it fails: every operation returns a verdict, the module's one result
// enum. Each refusal comes with the message that says why (added to the
// caller's list); `no_memory` adds none, since what ran out of memory is the
// caller's run: the caller reports it with no_memory_message. An allocation
// that the input's size decides is made without throwing, or tried first as
// a nothrow probe of its size where a std::vector makes it, so no exception
// leaves the module, in tavrel-pack as in the page (which has none).
//
// Threads: a session (and a game) is used on one thread (matching fills the
// memo). encode reads only its arguments and may run on several threads at
// once; the rebuild asks its supplier for one record at a time, in directory
// order, so a driver may encode ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fit/fit.h"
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
    no_entry,         // match, take_for: no sound entry fits the input
    several_entries,  // match: several written files have its name
    entry_taken,      // take: an earlier input of the batch has the entry
    wav_refused,      // the WAV reader refused the file (or it could not be read)
    too_long,         // the sound does not fit the entry's format
    name_refused,     // take, new archive: a name cannot be an entry's
    write_failed,     // rebuild: the sink refused, or the archive grew too large
    read_failed,      // rebuild: the game's archive could not be read again
    no_memory,        // no message added: the caller says no_memory_message
    option_refused,   // set_fit_option, check_fit: a value or a choice that cannot be
                      // had (its message has no file: "" and the text)
    cannot_fit,       // encode: the input's rate is outside what is converted and measured
};

// The words for what the modules below say in verdicts and numbers.
// Why a game archive cannot be rebuilt, for a verdict other than accepted
// (which has no words: "").
std::string reason(fl4::layout_verdict v, const fl4::archive_layout& layout,
                   std::uint32_t bad_record);
// Why a write failed (for a file, the system's reason may follow
// cannot_write's).
std::string reason(fl4::write_failure f);
// Why the WAV reader refused a file ("" when it did not).
std::string reason(const wav_contents& refused);
// What it read otherwise than the file states, as one line ("" for none).
std::string warning(const wav_contents& read);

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

    // Record `record`'s sound as a listing of the archive found it (the
    // page's lister decodes every entry first): the memo takes it where it
    // has nothing yet for those bytes, so the session decodes none again.
    void learn_sound(std::size_t record, const std::optional<sound_fields>& sound);

    // The record that the WAV file `input` replaces, `key` being
    // names::same_file_key of its path from the working folder: by that path,
    // else by its file name. no_entry or several_entries, with a message
    // naming `input` (the first listed_candidates files listed, then how many
    // more).
    verdict match(std::string_view input, std::string_view key, std::size_t& record,
                  messages& said);
    // True when an input can replace record `record`: tavrel decodes it, and
    // it is the last of the records that write its file, whose sound the file
    // holds in the end.
    bool replaceable(std::size_t record);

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

// What is done to each input's sound before it is encoded, in this order:
// its channels, its rate, then one gain to a loudness measured on the
// result, held under the ceiling, then one rounding to 16 bits. "match"
// takes the value of the entry replaced (a game's rebuild only). Nothing
// chosen (the default) leaves every sample as the WAV file has it.
struct fit_options {
    std::uint16_t channels = 0;   // 1 or 2; 0 keeps the input's
    bool match_channels = false;  // the replaced entry's
    std::uint32_t rate = 0;       // Hz; 0 keeps the input's
    bool match_rate = false;      // the replaced entry's
    fit::level_choice level = fit::level_choice::keep;
    double target_lufs = 0;  // with to_lufs
    // The most a gain may lift the true peak to; no gain, no ceiling.
    double ceiling_dbtp = fit::default_ceiling_dbtp;
    bool ceiling_given = false;

    bool any() const {
        return channels != 0 || match_channels || rate != 0 || match_rate ||
               level != fit::level_choice::keep;
    }
    // A choice that needs the entry replaced.
    bool matches() const {
        return match_channels || match_rate || level == fit::level_choice::to_original;
    }
};

// The fit's choices as tavrel-pack's options and the page's controls give
// them, each read by the one rule: --loudness (match, or a level in LUFS
// strictly between -70 and 0), --true-peak (dBTP, above -70, at most 0),
// --rate (match, or 8000 to 192000 Hz), --channels (match, 1 or 2).
enum class fit_option { loudness, true_peak, rate, channels };
// The option's name, as tavrel-pack takes it ("--loudness").
std::string_view option_name(fit_option o);
// Reads `value` into `into`; option_refused, with the message, when it is
// none the option takes. A second value for one option is the caller's to
// refuse (it knows what was given).
verdict set_fit_option(fit_option o, std::string_view value, fit_options& into, messages& said);
// What the page's control for `o` offers before a value is given: the
// ceiling tavrel-pack takes when none is ("-1.0"), a level to aim at for
// --loudness ("-16.0", which tavrel-pack never assumes); "" for the others.
std::string suggested_value(fit_option o);
// The choices together: option_refused, with the message, for a match
// without a game's archive (`rebuild` false), or a ceiling without a
// loudness to hold under it.
verdict check_fit(const fit_options& f, bool rebuild, messages& said);

// How the inputs of a session are encoded, given once for all of them.
struct replacement_options {
    wv3_search search = wv3_search::per_half;  // tavrel-pack's --best: look_ahead
    fit_options fit;                           // applied by encode()
};

// A sound measured as tavrel writes it: loudness and peaks, rate, channels,
// length.
struct sound_measure {
    bool measured = false;  // false: a rate or channel count the meter does not take
    fit::measurement loudness;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::uint64_t frames = 0;
};

// The sound of an entry's bytes as tavrel decodes it, measured: no_entry
// (no message) when tavrel decodes no sound from them (or its samples do not
// fit in memory); done otherwise, `measured` saying whether the meter took it.
// With fit::peak_reading::sample_peak its true peak is the sample peak, for a
// caller that needs only the loudness (the level a match brings an input to).
verdict measure_entry(const std::uint8_t* entry, std::size_t size, sound_measure& out,
                      fit::peak_reading peaks = fit::peak_reading::true_peak);
// A WAV file's sound as tavrel-pack reads it, measured: wav_refused (the
// reason said) or cannot_fit, with a message about `file`; the reader's
// warning said too.
verdict measure_wav(std::string_view file, const std::uint8_t* wav, std::size_t size,
                    sound_measure& out, messages& said);
// "-18.3 LUFS, true peak -0.9 dBTP" (or why there is no loudness).
std::string loudness_text(const sound_measure& m);
// loudness_text, then "22050 Hz mono, 83.456 s": tavrel-pack --measure's
// line for a sound.
std::string measure_text(const sound_measure& m);

// One input's encoding, whole: what its entry's encoder needs, and nothing of
// the game, so that it runs on any thread or in any of the page's workers.
struct encode_job {
    std::string input;  // the file, as messages name it
    sound_format format = sound_format::wv3;
    // The sound of the entry it replaces (a game's); nothing for an entry of
    // a new archive.
    std::optional<sound_fields> replaces;
    replacement_options options;
    // Where the replaced entry's bytes lie in the game's archive (a game's
    // job), so that a front-end reads and measures them where it encodes:
    // the loudness the input is brought to with level to_original.
    struct span {
        std::uint64_t position = 0;
        std::uint32_t size = 0;
    };
    std::optional<span> original_at;
    // The replaced sound's loudness (measure_entry of those bytes); a level
    // to_original without it matches nothing and says so.
    std::optional<fit::measurement> original;

    // True when encode needs `original`.
    bool needs_original() const {
        return replaces && options.fit.level == fit::level_choice::to_original;
    }
};

// The entry for the WAV file of `size` bytes at `wav`, in the job's format,
// appended to `out`; a replacement's WV3.0 block align follows
// replacement_block_align. Messages about the job's input: the WAV reader's
// warning, another rate or channel count than the entry's; wav_refused or
// too_long, the refusal said last. The parts of the sound that are coded
// independently may take up to `threads` threads (encode_wv3, encode_wv5a);
// the bytes are those of one. Beside `wav` it takes the samples (2 bytes
// each) and the encoding (wv3_entry_size, wv5a_encoding_bytes): no_memory
// when they do not fit. With fit options, the sound is fitted first and one
// line says what was measured and done (a warning where the ceiling held
// the gain back, or no gain could be had); the samples converted are held
// once (4 bytes each) besides those written.
verdict encode(const encode_job& job, const std::uint8_t* wav, std::size_t size,
               std::vector<std::uint8_t>& out, messages& said, unsigned threads = 1);

// encode for a replacement of an entry of `entry`'s fields, and for an entry
// of a new archive in `format`.
verdict encode_replacement(std::string_view file, const std::uint8_t* wav, std::size_t size,
                           const sound_fields& entry, wv3_search search,
                           std::vector<std::uint8_t>& out, messages& said, unsigned threads = 1);
verdict encode_new(std::string_view file, const std::uint8_t* wav, std::size_t size,
                   sound_format format, wv3_search search, std::vector<std::uint8_t>& out,
                   messages& said, unsigned threads = 1);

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
    // The size of record `record`'s new bytes when the supplier keeps them
    // elsewhere, for a sink that takes them so (fl4::piece_list); nothing by
    // default.
    virtual std::optional<std::uint64_t> kept_elsewhere(std::size_t) const { return std::nullopt; }
};

// Why the sink refused a write, or why the game could not be read again, in
// the system's words: "" when unknown.
using reason_source = std::function<std::string()>;

// Writes the game's archive again to `sink`, byte for byte but for the
// records `plan` replaces. write_failed, with a message about `out`, when
// the sink refuses (`system_reason`, when given, says why) or the archive
// would pass 2 GiB; read_failed, with a message about the game, when its
// bytes can no longer be read (`read_reason`, when given, says why).
verdict rebuild(const game& g, const replacements& plan, entry_bytes& supply, fl4::byte_sink& sink,
                std::string_view out, const reason_source& system_reason, messages& said,
                const reason_source& read_reason = {});

// An input given by its file: its name as messages give it, and the key of
// its path from the working folder (names::same_file_key; a page's file,
// which has no folder, is keyed by its name).
struct named_input {
    std::string name;
    std::string key;
};

// What a front-end that has every input at once (tavrel-pack) gives a
// session's run: it hears each message as it is said, opens where the
// archive goes once nothing is refused, and encodes the jobs (ahead, on its
// threads, as it likes), handing each one's entry over in order.
class front_end {
  public:
    virtual ~front_end() = default;
    virtual void say(const messages& said) = 0;
    // Every input taken, nothing refused: where the archive goes; null stops
    // the run (the front-end said why).
    virtual fl4::byte_sink* open_sink() = 0;
    // The jobs in the order their entries are asked for; called once, after
    // open_sink, before the first entry_of.
    virtual void start(const std::vector<encode_job>& jobs) = 0;
    // Job k's entry (k = 0, 1, ... in order), valid until the next call.
    // Anything but done stops the run; what went wrong is said first.
    virtual verdict entry_of(std::size_t k, const std::uint8_t*& data, std::size_t& size) = 0;
    // Why the sink refused a write, why the game could not be read again.
    virtual std::string write_reason() { return ""; }
    virtual std::string read_reason() { return ""; }
};

// The job of putting sounds back, for every front-end, in the one order:
//  1. open_game (the game's archive, read once) or open_new;
//  2. inputs taken in batches: take (by file) or take_for (for one record),
//     each matched and checked before anything is encoded; put_back undoes;
//  3. the jobs of the records taken, in the order the archive takes them,
//     encoded by the front-end (encode(job(record)));
//  4. the archive written: run pulls each entry from its front_end as the
//     archive reaches it; write_pieces, for the page, writes the records
//     whose entries the page keeps (kept) and the others as the game has
//     them.
// Records are the game's directory records, or a new archive's entries in
// the order taken. A session refers to the game's byte source, which must
// outlive it.
class session {
  public:
    // The rebuild of the game's archive `game`, called `name` in messages:
    // archive_refused (with the reason) or no_memory, else done, with its
    // warnings.
    verdict open_game(const fl4::byte_source& game, std::string_view name, bool utf8,
                      const replacement_options& options, messages& said);
    // A new archive whose entries are the inputs, in `format`.
    void open_new(sound_format format, bool utf8, const replacement_options& options);

    // The options of the jobs of inputs taken from now on (the page's
    // choices changed); those taken before keep theirs.
    void set_options(const replacement_options& options) { options_ = options; }
    const replacement_options& options() const { return options_; }

    bool rebuilds_game() const { return form_ == form::game; }
    std::size_t record_count() const { return by_record_.size(); }
    // What a listing found of record `record` (game::learn_sound).
    void learn_sound(std::size_t record, const std::optional<sound_fields>& sound);
    // Whether take_for takes an input for record `record` (game::replaceable).
    bool replaceable(std::size_t record);

    // Inputs come in batches: within one, a second input for an entry is
    // refused (entry_taken); a later batch's input for it replaces the
    // earlier one. tavrel-pack's inputs are one batch.
    void next_batch() { ++batch_; }
    // The input `in`: the record it replaces (game::match), or for a new
    // archive the entry it becomes (name_refused when its name has no code
    // page 932 spelling, is over 255 bytes or is another input's).
    verdict take(const named_input& in, std::size_t& record, messages& said);
    // The input `input` for record `record` (the page's "Replace…"), which
    // must be replaceable (no_entry otherwise); it replaces an earlier one.
    verdict take_for(std::size_t record, std::string_view input, messages& said);
    // Record `record` keeps its own bytes again.
    void put_back(std::size_t record);
    bool taken(std::size_t record) const { return by_record_[record].has_value(); }
    // The records taken, in the order the archive holds them.
    std::vector<std::size_t> taken_records() const;
    // The number of the take that record `record`'s input came in; a later
    // take for the record (or put_back) makes an earlier number stale.
    std::uint64_t ticket(std::size_t record) const { return by_record_[record]->ticket; }
    // The encode job of a record taken.
    encode_job job(std::size_t record) const;
    // The new archive's entry names, one per record.
    const std::vector<std::string>& entry_names() const { return entry_names_; }

    // For a front-end that keeps the entries it encodes (the page's
    // workers): record `record`'s entry of `size` bytes, made for take
    // `ticket`, is kept. False when that take is stale (the entry is not used).
    bool kept(std::size_t record, std::uint64_t ticket, std::uint64_t size);
    // The game's archive as pieces (its source's ranges not read, the kept
    // entries by record): every record taken whose entry is kept is
    // replaced, every other one keeps the game's bytes. For a game's rebuild
    // only; archive_refused otherwise. Said of the game, like its refusals.
    verdict write_pieces(fl4::piece_list& pieces, messages& said);

    // The whole job at once (tavrel-pack): `inputs` taken as one batch (the
    // first refusal stops), then the front-end's sink, its jobs and their
    // entries in order, the archive written to the sink; write failures are
    // said of `out`. Every message goes to the front-end as it is said; on
    // no_memory the caller says no_memory_message about what it was making.
    verdict run(const std::vector<named_input>& inputs, front_end& front, std::string_view out);

  private:
    enum class form { none, game, new_archive };
    struct taken_input {
        std::string input;
        std::size_t batch = 0;
        std::uint64_t ticket = 0;
        std::optional<std::uint64_t> kept;  // the size of its entry, once kept
        replacement_options options;        // the session's when it was taken
    };
    void give(std::size_t record, std::string_view input);
    verdict write(entry_bytes& supply, const replacements& plan, fl4::byte_sink& sink,
                  std::string_view out, const reason_source& write_reason,
                  const reason_source& read_reason, messages& said);

    form form_ = form::none;
    game game_;
    bool utf8_ = false;
    sound_format format_ = sound_format::wv3;  // a new archive's
    replacement_options options_;
    std::vector<std::optional<taken_input>> by_record_;
    std::vector<std::string> entry_names_;
    std::unordered_map<std::string, std::size_t> given_names_;  // entry name: its record
    std::size_t batch_ = 0;
    std::uint64_t takes_ = 0;
};

}  // namespace tavrel::putback
