// The C interface that the page's worker calls. Every function is safe on
// any input: none throws, none aborts, a failed allocation is a result code.
// Reads go to the page through tavrel_read, an imported function, so an
// archive is never in the module's memory whole: at most one entry and its
// samples are (and the entries of the page's own sounds a worker encoded).
//
// One convention for every call, imported ones too: a call that does
// something that can fail returns 0 when it did what was asked and the code
// of why not otherwise, a number of the enum its comment names; a call that
// answers a question returns the answer (a size, a pointer, 1 for yes and 0
// for no). The enums are the page's numbers too: the build makes the page's
// constants of them (web/constants.mjs), each `web_NAME_MEMBER` as
// NAME.member, so that they are written once.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Imported from the page. Copies `count` bytes at byte `pos` of the archive
// to `to`; 0 when they were all there, 1 otherwise.
__attribute__((import_module("env"), import_name("tavrel_read"))) int tavrel_read(
    std::uint64_t pos, std::uint8_t* to, std::uint32_t count);

// Imported from the page: the WAV file's bytes as tavrel_decode and
// tavrel_decode_given make them, `count` bytes at `bytes`: first its header
// (`done` 0; tavrel_sound_field then has its fields), then each stretch of
// samples, after which `done` of `total` sample bytes (the sound's) are
// decoded. The bytes may be read until the call returns.
__attribute__((import_module("env"), import_name("tavrel_decoded"))) void tavrel_decoded(
    const std::uint8_t* bytes, std::uint32_t count, std::uint32_t done, std::uint32_t total);

struct web_archive;

// Header verdicts, in the order the tool checks them; the page's own
// cannot_open (the file cannot be read at all) after them.
enum web_verdict : int {
    web_verdict_accepted = 0,
    web_verdict_not_fl4 = 1,
    web_verdict_no_files = 2,
    web_verdict_bad_footer = 3,
    web_verdict_cannot_open = 4,
};

// What became of decoding one entry: decoded, refused by the decoders (or
// not inside the archive), or its input buffer could not be had (the tool
// then leaves the entry's line open). unplayable is the worker's, never the
// module's: decoded, but no browser plays that many channels or that rate.
enum web_decoded : int {
    web_decoded_ok = 0,
    web_decoded_cannot_decode = 1,
    web_decoded_no_memory = 2,
    web_decoded_unplayable = 3,
};

// A walk over an archive of `archive_size` bytes (0 for a worker that only
// encodes and decodes what it is given); null when out of memory.
web_archive* tavrel_open(std::uint64_t archive_size);
void tavrel_close(web_archive* a);

int tavrel_check_header(web_archive* a);
std::uint32_t tavrel_file_count(const web_archive* a);

// Reads the next directory record: web_walk_record, or web_walk_end when the
// directory has no more records (all were read, or the next one does not lie
// wholly inside the archive).
enum web_walk : int { web_walk_record = 0, web_walk_end = 1 };
int tavrel_next_record(web_archive* a);
std::uint32_t tavrel_record_offset(const web_archive* a);
std::uint32_t tavrel_record_size(const web_archive* a);
// The file tavrel writes for the record, in UTF-8 where the name converts.
const char* tavrel_output_name(web_archive* a);
std::uint32_t tavrel_output_name_length(const web_archive* a);
// The output name's key, which every spelling of that file shares
// ("./x.wav" and "x.wav" give "x.wav"); "" where tavrel writes no file.
const char* tavrel_output_key(web_archive* a);
std::uint32_t tavrel_output_key_length(const web_archive* a);

// Reads and decodes the entry of a record's `offset` and `size` (the header
// checked first gives data_base); drops the previous entry's samples first.
// Reports its progress through tavrel_decoded. A web_decoded: on ok the WAV
// header and samples stay until the next decode, tavrel_release or
// tavrel_close.
int tavrel_decode(web_archive* a, std::uint32_t offset, std::uint32_t size);
// Where tavrel_decode reads the entry of `offset` (offset + data_base, not
// wrapped): the worker reads those bytes ahead of the decode.
std::uint64_t tavrel_entry_position(const web_archive* a, std::uint32_t offset);
// Decodes `size` bytes at `data` (read in place while it runs), an entry's
// new bytes, as tavrel_decode does an entry of the archive: what tavrel
// writes for the entry once the rebuilt archive holds them.
int tavrel_decode_given(web_archive* a, const std::uint8_t* data, std::uint32_t size);
// Whether the decodes that follow compute the CRC-32 of the WAV file's bytes
// (the zip format's) as they are made; tavrel_wav_crc has it for the entry
// decoded last (0 when it was not computed).
void tavrel_keep_crc(web_archive* a, int on);
std::uint32_t tavrel_wav_crc(const web_archive* a);
// The WAV file is its header (tavrel_wav_header_size bytes), then the samples.
const std::uint8_t* tavrel_wav_header(const web_archive* a);
std::uint32_t tavrel_wav_header_size();
const std::int16_t* tavrel_pcm(const web_archive* a);
std::uint32_t tavrel_pcm_size(const web_archive* a);
void tavrel_release(web_archive* a);

// The waveform: the least and greatest sample (all channels) of each of
// `columns` equal spans, 2 * columns floats; null when refused.
const float* tavrel_peaks(web_archive* a, std::uint32_t columns);

// --- Putting music back: a session as tavrel-pack --from runs it ---
// (putback::session). The worker that listed the archive holds it: the
// game's directory is read once, and what the listing decoded is not
// decoded again. Other workers encode the jobs it hands out, and keep the
// entries they make until the archive is written.

// What became of a step (putback::verdict, in its order); each but done and
// no_memory leaves tavrel-pack's line in tavrel_message.
enum web_putback : int {
    web_putback_done = 0,
    web_putback_archive_refused = 1,  // the session: no archive tavrel-pack rebuilds
    web_putback_no_entry = 2,         // no sound entry fits the file
    web_putback_several_entries = 3,  // several files of entries have its name
    web_putback_entry_taken = 4,      // another file of the batch has the entry; a stale take
    web_putback_wav_refused = 5,      // no WAV file tavrel-pack reads
    web_putback_too_long = 6,         // too long for the entry's format
    web_putback_name_refused = 7,     // (a new archive's)
    web_putback_write_failed = 8,     // the archive would pass 2 GiB
    web_putback_read_failed = 9,      // the game can no longer be read
    web_putback_no_memory = 10,
    web_putback_option_refused = 11,  // a fit choice tavrel-pack would refuse
    web_putback_cannot_fit = 12,      // the WAV file's rate is none that is converted
};

// Opens the session of the archive this handle walked (`game`, UTF-8, its
// name in messages), refused as tavrel-pack refuses it; tavrel_message has
// the refusal, or tavrel-pack's warnings one a line. Every record listed
// before (tavrel_list_entry) is known from the listing.
int tavrel_session_open(web_archive* a, const char* game, std::uint32_t game_length);
// 1 when a WAV file given for record `record` replaces it (the page's
// "Replace…"): tavrel decodes it and its file holds its sound in the end.
int tavrel_session_replaceable(web_archive* a, std::uint32_t record);

// Files are taken in batches, each begun by tavrel_session_batch: within one,
// a second file for an entry is refused as tavrel-pack refuses it; a later
// batch's file for it replaces the earlier one. tavrel_session_take takes
// the file called `file` for the entry tavrel-pack would replace with it;
// tavrel_session_take_for the file for record `record`. Either gives, on
// done, the record (tavrel_session_record), the take's number
// (tavrel_session_ticket) and its encode job (tavrel_job, tavrel_job_length:
// bytes that the page carries to a worker as they are).
void tavrel_session_batch(web_archive* a);
int tavrel_session_take(web_archive* a, const char* file, std::uint32_t length);
int tavrel_session_take_for(web_archive* a, std::uint32_t record, const char* file,
                            std::uint32_t length);
std::uint32_t tavrel_session_record(const web_archive* a);
std::uint32_t tavrel_session_ticket(const web_archive* a);
const std::uint8_t* tavrel_job(const web_archive* a);
std::uint32_t tavrel_job_length(const web_archive* a);
// Record `record` keeps the game's bytes again.
void tavrel_session_put_back(web_archive* a, std::uint32_t record);
// The entry made for take `ticket` of record `record`, of `size` bytes, is
// kept by a worker: done, or entry_taken when the take is stale (a later
// file, or put back) and the entry is not used.
int tavrel_session_kept(web_archive* a, std::uint32_t record, std::uint32_t ticket,
                        std::uint32_t size);
// The rebuilt archive, byte for byte what tavrel-pack writes for the files
// kept, as pieces the page puts together (a web_putback; the refusal in
// tavrel_message): bytes made here (at tavrel_piece_bytes + at), ranges of
// the game (at its position `at`, read by the page), and the entries kept
// (of record `at`, from the worker that keeps it). A record taken whose
// entry is not kept yet keeps the game's bytes.
enum web_piece : int { web_piece_bytes = 0, web_piece_range = 1, web_piece_kept = 2 };
int tavrel_session_write(web_archive* a);
std::uint32_t tavrel_piece_count(const web_archive* a);
std::uint32_t tavrel_piece_kind(const web_archive* a, std::uint32_t piece);
std::uint64_t tavrel_piece_at(const web_archive* a, std::uint32_t piece);
std::uint32_t tavrel_piece_size(const web_archive* a, std::uint32_t piece);
const std::uint8_t* tavrel_piece_bytes(const web_archive* a);

// Encodes the WAV file of `wav_size` bytes at `wav` for a job (`job_length`
// bytes at `job`, as tavrel_job gave them), in any worker: a web_putback
// (wav_refused, too_long, no_memory; the refusal last in tavrel_message).
// On done the entry is kept in the module, tavrel_made its handle, until
// tavrel_entry_free; tavrel_message holds tavrel-pack's warnings ("" or
// lines).
struct web_entry;
int tavrel_encode_job(web_archive* a, const std::uint8_t* job, std::uint32_t job_length,
                      const std::uint8_t* wav, std::uint32_t wav_size);
web_entry* tavrel_made(const web_archive* a);
const std::uint8_t* tavrel_entry_data(const web_entry* e);
std::uint32_t tavrel_entry_size(const web_entry* e);
void tavrel_entry_free(web_entry* e);

// The same with the bytes of the entry the job replaces (`original_size`
// bytes at `original`, the game's bytes at tavrel_job_original_at and of
// tavrel_job_original_size; none for 0): it is measured, as tavrel-pack
// measures it, for a job that matches its loudness, and for the page's note.
// tavrel_loudness then gives the loudness of the entry replaced and of the
// entry made, in tavrel-pack's words ("" where none was measured).
int tavrel_encode_fitted(web_archive* a, const std::uint8_t* job, std::uint32_t job_length,
                         const std::uint8_t* wav, std::uint32_t wav_size,
                         const std::uint8_t* original, std::uint32_t original_size);
enum web_loudness : int { web_loudness_original = 0, web_loudness_replacement = 1 };
const char* tavrel_loudness(const web_archive* a, std::uint32_t which);
std::uint32_t tavrel_loudness_length(const web_archive* a, std::uint32_t which);
// Where the entry that the job of the take made last replaces lies in the
// game, and its size (0 and 0 for none).
std::uint64_t tavrel_job_original_at(const web_archive* a);
std::uint32_t tavrel_job_original_size(const web_archive* a);

// The page's choices of how replacements fit the game, as tavrel-pack's
// options take them (UTF-8 text, "" for one not chosen): --loudness,
// --true-peak, --rate, --channels. Checked by tavrel-pack's rule (done, or
// option_refused with its message in tavrel_message), then given to the
// session, now or when it opens: they apply to the files taken from then on.
int tavrel_session_fit(web_archive* a, const char* loudness, std::uint32_t loudness_length,
                       const char* true_peak, std::uint32_t true_peak_length, const char* rate,
                       std::uint32_t rate_length, const char* channels,
                       std::uint32_t channels_length);
// Which choice the last option_refused was about.
enum web_fit : int {
    web_fit_loudness = 0,
    web_fit_true_peak = 1,
    web_fit_rate = 2,
    web_fit_channels = 3,
};
int tavrel_refused_fit(const web_archive* a);
// What the control of a web_fit choice offers before a value is given
// (tavrel-pack's ceiling when none is given, a level to aim at; "" for the
// others), in tavrel_line; 0, or web_result_no_memory.
int tavrel_fit_suggestion(web_archive* a, std::uint32_t which);

// After tavrel_check_header: the loudness of the entry at a record's
// `offset` and `size`, as tavrel decodes it (done, the text in tavrel_line,
// "-18.3 LUFS, true peak -0.9 dBTP"; no_entry for no sound, no_memory).
int tavrel_measure_record(web_archive* a, std::uint32_t offset, std::uint32_t size);

// The lines of the last call that said something.
const char* tavrel_message(const web_archive* a);
std::uint32_t tavrel_message_length(const web_archive* a);

// --- The extraction layer: what tavrel shows and writes for each entry ---
// The calls below that can fail give a web_result.

// What became of an entry, for its line and for the saves (extraction::result).
enum web_result : int {
    web_result_done = 0,              // written; in a save, under its own name
    web_result_not_a_sound = 1,       // not decodable
    web_result_outside_archive = 2,   // not decodable: its bytes lie outside the archive
    web_result_no_memory = 3,         // its bytes could not be held: the line stays open
    web_result_leaves_folder = 4,     // not written: the name leads outside the folder
    web_result_name_too_long = 5,     // not written (or not saved): a part over 255 bytes
    web_result_is_the_archive = 6,    // not written: the archive itself (tavrel only)
    web_result_cannot_write = 7,      // not written: the file system refused (tavrel only)
    web_result_renamed = 8,           // saved under a name Windows takes, apart from the others
    web_result_superseded = 9,        // a later entry writes the same file
    web_result_windows_outside = 10,  // left out: on Windows the name leads outside the folder
    web_result_not_written = 11,      // left out: tavrel writes no file for it
};
// How the entry's line ends (extraction::ending).
enum web_ending : int {
    web_ending_written = 0,
    web_ending_cannot_decode = 1,
    web_ending_cannot_write = 2,
    web_ending_left_open = 3,
};
// The English words for a result ("" for done).
const char* tavrel_reason(std::uint32_t result);
std::uint32_t tavrel_reason_length(std::uint32_t result);

// The header's line as tavrel prints it, in UTF-8 and without its line end,
// for a web_verdict (cannot_open: the file cannot be read at all) and the
// archive's name `path` (UTF-8); 0, or web_result_no_memory.
int tavrel_header_line(web_archive* a, std::uint32_t verdict, const char* path,
                       std::uint32_t path_length);
const char* tavrel_line(const web_archive* a);
std::uint32_t tavrel_line_length(const web_archive* a);
// The same for the text that ends an entry's line of a web_ending ("" for
// web_ending_written and web_ending_left_open), and for what follows the
// entries' lines after a header check of `verdict` ("終了しました." after a
// walk, "" after a refusal).
int tavrel_ending_line(web_archive* a, std::uint32_t ending);
int tavrel_closing_line(web_archive* a, std::uint32_t verdict);

// After tavrel_next_record: reads and decodes the record's entry as tavrel
// does (its samples are dropped again) and notes it for the saves. Returns
// the line's result, as tavrel on Linux in a UTF-8 locale ends it;
// tavrel_row_decoded gives what decoding the entry gave (web_result_done:
// a sound, else not_a_sound, outside_archive or no_memory).
int tavrel_list_entry(web_archive* a);
int tavrel_row_ending(const web_archive* a);
int tavrel_row_decoded(const web_archive* a);
// The row's parts, UTF-8: the name as a UTF-8 terminal shows it, the
// offset ("%08X"), the size ("%d").
enum web_part : int { web_part_name = 0, web_part_offset = 1, web_part_size = 2 };
const char* tavrel_row_part(const web_archive* a, std::uint32_t which);
std::uint32_t tavrel_row_part_length(const web_archive* a, std::uint32_t which);
// The WAV header's fields of the entry decoded last (tavrel_list_entry,
// tavrel_decode, tavrel_decode_given); 0 after a refusal.
enum web_field : int {
    web_field_channels = 0,
    web_field_rate = 1,
    web_field_block_align = 2,
    web_field_data_size = 3,
};
std::uint32_t tavrel_sound_field(const web_archive* a, std::uint32_t which);

// For row `row` (its number in directory order, once listed): its
// web_result in a save, the path it is saved under ('/' separators, UTF-8;
// a superseded row's is its winner's, "" when left out), and the row whose
// sound the file holds (the last that writes it; the row itself when it
// writes none). Until tavrel_plan_saves, which settles them once every
// record is listed (0, or web_result_no_memory), a row's save and path are
// those its own name gives, and every row is its own winner.
int tavrel_plan_saves(web_archive* a);
int tavrel_row_save(const web_archive* a, std::uint32_t row);
const char* tavrel_row_save_path(const web_archive* a, std::uint32_t row);
std::uint32_t tavrel_row_save_path_length(const web_archive* a, std::uint32_t row);
std::uint32_t tavrel_row_winner(const web_archive* a, std::uint32_t row);

// Scratch buffers in the module's memory for the page; null when refused.
std::uint8_t* tavrel_alloc(std::uint32_t size);
void tavrel_free(std::uint8_t* p);
}
