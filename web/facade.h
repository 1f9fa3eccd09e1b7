// The C interface that the page's worker calls. Every function is safe on
// any input: none throws, none aborts, a failed allocation is a result code.
// Reads go to the page through tavrel_read, an imported function, so an
// archive is never in the module's memory whole: at most one entry and its
// samples are.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Imported from the page. Copies `count` bytes at byte `pos` of the archive
// to `to`; 1 when they were all there, 0 otherwise.
__attribute__((import_module("env"), import_name("tavrel_read"))) int tavrel_read(
    std::uint64_t pos, std::uint8_t* to, std::uint32_t count);

// Imported from the page: appends `count` bytes to the archive being
// written, or overwrites bytes already written from `pos` on; 1 when done.
__attribute__((import_module("env"), import_name("tavrel_write"))) int tavrel_write(
    const std::uint8_t* data, std::uint32_t count);
__attribute__((import_module("env"), import_name("tavrel_write_at"))) int tavrel_write_at(
    std::uint64_t pos, const std::uint8_t* data, std::uint32_t count);

// Imported from the page: the WAV file's bytes as tavrel_decode and
// tavrel_decode_given make them, `count` bytes at `bytes`: first its 44-byte
// header (`done` 0; tavrel_sound_field then has its fields), then each
// stretch of samples, after which `done` of `total` sample bytes (the
// sound's) are decoded. The bytes may be read until the call returns.
__attribute__((import_module("env"), import_name("tavrel_decoded"))) void tavrel_decoded(
    const std::uint8_t* bytes, std::uint32_t count, std::uint32_t done, std::uint32_t total);

struct web_archive;

// Header verdicts, in the order the tool checks them.
enum web_verdict : int { web_accepted = 0, web_not_fl4 = 1, web_no_files = 2, web_bad_footer = 3 };

// What became of one entry: decoded, refused by the decoders (or not inside
// the archive), or its input buffer could not be had (the tool then leaves
// the entry's line open).
enum web_decoded : int { web_decoded_ok = 0, web_cannot_decode = 1, web_no_memory = 2 };

// A walk over an archive of `archive_size` bytes; null when out of memory.
web_archive* tavrel_open(std::uint64_t archive_size);
void tavrel_close(web_archive* a);

int tavrel_check_header(web_archive* a);
std::uint32_t tavrel_file_count(const web_archive* a);

// Reads the next directory record; 0 when the directory has no more records
// (all were read, or the next one does not lie wholly inside the archive).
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
// Reports its progress through tavrel_decoded.
// On web_decoded_ok the WAV header and samples stay until the next decode,
// tavrel_release or tavrel_close.
int tavrel_decode(web_archive* a, std::uint32_t offset, std::uint32_t size);
// Where tavrel_decode reads the entry of `offset` (offset + data_base, not
// wrapped): the worker reads those bytes ahead of the decode.
std::uint64_t tavrel_entry_position(const web_archive* a, std::uint32_t offset);
// Decodes `size` bytes at `data` (copied), an entry's new bytes, as
// tavrel_decode does an entry of the archive: what tavrel writes for the
// entry once the rebuilt archive holds them.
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

// Putting music back, as tavrel-pack --from does. tavrel_pack_open reads
// the archive's layout, refusing it as tavrel-pack would (0, its line in
// tavrel_message; else 1, with tavrel-pack's warnings there, one a line);
// `game` is its name in messages. Every call below needs it first.
int tavrel_pack_open(web_archive* a, const char* game, std::uint32_t game_length);

// Which entry a WAV file called `file` replaces, as tavrel-pack matches its
// inputs: by the file tavrel writes there, else by its last component
// (tavrel_match_entry then says which); or the message why none. After
// tavrel_pack_match_begin, an entry that an earlier file of the same batch
// replaces is refused as tavrel-pack refuses it (web_match_taken).
enum web_match : int {
    web_match_found = 0,
    web_match_none = 1,
    web_match_several = 2,
    web_match_taken = 3,
};
void tavrel_pack_match_begin(web_archive* a);
int tavrel_pack_match(web_archive* a, const char* file, std::uint32_t length);
std::uint32_t tavrel_match_entry(const web_archive* a);

// Encodes the WAV file `file` (`wav_size` bytes at `wav`) for record
// `record`, a sound tavrel decodes, in its format (and WV3.0 block_align).
// On web_encoded_ok the bytes are at tavrel_encoded until the next call and
// tavrel_message holds tavrel-pack's warnings ("" or lines); otherwise the
// message is the refusal.
enum web_encoded : int {
    web_encoded_ok = 0,
    web_not_a_sound = 1,  // tavrel writes no file for the entry
    web_wav_refused = 2,
    web_too_long = 3,  // the sound does not fit the entry's format
    web_encode_no_memory = 4,
};
int tavrel_encode(web_archive* a, std::uint32_t record, const char* file, std::uint32_t file_length,
                  const std::uint8_t* wav, std::uint32_t wav_size);
const std::uint8_t* tavrel_encoded(const web_archive* a);
std::uint32_t tavrel_encoded_size(const web_archive* a);
const char* tavrel_message(const web_archive* a);
std::uint32_t tavrel_message_length(const web_archive* a);

// Gives record `record` new bytes (copied), then tavrel_pack_write writes
// the rebuilt archive through the imported tavrel_write and tavrel_write_at,
// byte for byte what tavrel-pack writes, and forgets the new bytes. Each
// returns 1, or 0 (tavrel-pack's line about the archive in tavrel_message).
int tavrel_pack_replace(web_archive* a, std::uint32_t record, const std::uint8_t* data,
                        std::uint32_t size);
int tavrel_pack_write(web_archive* a);

// --- The extraction layer: what tavrel shows and writes for each entry ---
// One convention for the calls below: a call that can fail returns 0 when
// it did what was asked and a web_result code otherwise; the others return
// the value they name.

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
// for a web_verdict (4: the file cannot be read at all) and the archive's
// name `path` (UTF-8); 0, or web_result_no_memory.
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
    web_channels = 0,
    web_sample_rate = 1,
    web_block_align = 2,
    web_data_size = 3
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
