#include "facade.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/extraction.h"
#include "fl4/fl4.h"
#include "names/names.h"
#include "putback/putback.h"
#include "sound/bytes.h"
#include "sound/sound.h"

namespace extraction = tavrel::extraction;
namespace fl4 = tavrel::fl4;
namespace names = tavrel::names;
namespace putback = tavrel::putback;

namespace {

// The archive as the page reads it: File.slice, through the imported read.
class page_source final : public fl4::byte_source {
  public:
    explicit page_source(std::uint64_t size) : size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        if (pos > size_ || count > size_ - pos || count > UINT32_MAX) {
            return false;
        }
        return count == 0 || tavrel_read(pos, to, static_cast<std::uint32_t>(count)) == 0;
    }

  private:
    std::uint64_t size_;
};

// The zip format's CRC-32 (the reflected polynomial 0xEDB88320), eight bytes
// a step: table k holds the CRC of a byte followed by k zero bytes.
using crc_table = std::array<std::uint32_t, 256>;
constexpr std::array<crc_table, 8> crc_tables = [] {
    std::array<crc_table, 8> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        }
    }
    return t;
}();
static_assert(crc_tables[0][1] == 0x77073096u && crc_tables[0][255] == 0x2D02EF8Du);

// The CRC of `crc`'s bytes followed by `count` more at `bytes` (0 before any).
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    const auto& t = crc_tables;
    std::uint32_t c = ~crc;
    for (; count >= 8; count -= 8, bytes += 8) {
        c ^= tavrel::read_u32le(bytes);
        const std::uint32_t next = tavrel::read_u32le(bytes + 4);
        c = t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
            t[3][next & 0xFF] ^ t[2][(next >> 8) & 0xFF] ^ t[1][(next >> 16) & 0xFF] ^
            t[0][next >> 24];
    }
    for (; count > 0; --count, ++bytes) {
        c = t[0][(c ^ *bytes) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

// Hands the page the WAV file's bytes as they are decoded (the header, then
// each stretch of samples, in the file's byte order) with how far the decode
// has come, and takes their CRC while they are still in the cache.
class progress_sink final : public extraction::wav_sink {
  public:
    progress_sink(const tavrel::sound_entry& entry, extraction::wav_fields& fields,
                  std::uint32_t* crc)
        : entry_(entry), fields_(fields), crc_(crc) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (crc_ != nullptr) {
            *crc_ = crc32(*crc_, bytes, count);
        }
        // The header comes first, whole: the sound's fields are known then.
        if (written_ == 0) {
            fields_ = extraction::fields_of(entry_.header);
        }
        written_ += count;
        const std::uint64_t done =
            written_ - std::min<std::uint64_t>(written_, tavrel::wav_header::size);
        tavrel_decoded(bytes, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(done),
                       entry_.pcm_size);
        return true;
    }

  private:
    const tavrel::sound_entry& entry_;
    extraction::wav_fields& fields_;
    std::uint32_t* crc_;
    std::uint64_t written_ = 0;
};

// The module's lines, one a line; `ended` gives the last a line feed too.
std::string lines_of(const putback::messages& said, bool ended) {
    std::string text;
    for (const putback::message& m : said) {
        // The line feed goes before each later line, so "A" and "B" give "A\nB", or "A\nB\n" when
        // `ended` is set; no messages give "" either way.
        text += (text.empty() ? "" : "\n") + putback::line(m);
    }
    return ended && !text.empty() ? text + "\n" : text;
}

// What the listing found of a record: nothing yet, no sound, or its sound.
struct listed_sound {
    enum : std::uint8_t { unknown, none, sound } found;
    tavrel::sound_fields fields;
};

}  // namespace

// An entry a worker made and keeps until the page frees it.
struct web_entry {
    std::vector<std::uint8_t> bytes;
};

struct web_archive {
    explicit web_archive(std::uint64_t size) : source(size) {}
    page_source source;
    fl4::fl4_header header;
    fl4::directory_walk walk;
    fl4::fl4_dir_entry record;
    names::file_name output{};
    std::string output_key;
    // The current entry: its bytes and, once decoded, its samples.
    fl4::entry_buffer input;
    tavrel::sound_entry entry{};
    float* peaks = nullptr;
    bool keep_crc = false;
    std::uint32_t crc = 0;
    // The sound of the entry decoded last from the archive, as putting back
    // knows it; what the listing found of each record.
    std::optional<tavrel::sound_fields> sound;
    fl4::list<listed_sound> listed;
    // Putting back: the session, the record taken last and its take's number
    // and job, the pieces written last, the entry made last, the lines said.
    putback::session* session = nullptr;
    std::size_t taken = 0;
    std::uint64_t ticket = 0;
    std::vector<std::uint8_t> job;
    fl4::piece_list* pieces = nullptr;
    web_entry* made = nullptr;
    std::string game;  // the game's name in messages
    std::string message;
    // The page's fit choices, given to the session when it opens and as
    // they change; the loudness of the entry replaced and of the one made,
    // as the last encode measured them ("" where it did not).
    putback::fit_options fit;
    std::string loudness_original;
    std::string loudness_made;
    web_fit refused = web_fit_loudness;  // the choice tavrel_session_fit refused last
    // The extraction layer's answers: the row listed last, the fields of the
    // entry decoded last, the saves of every row listed, a line of text.
    extraction::entry_line row_line{};
    extraction::result row_result = extraction::result::done;
    extraction::result row_decoded = extraction::result::done;
    extraction::wav_fields fields{};
    extraction::save_plan plan;
    std::uint64_t plan_bytes = 0;
    bool plan_failed = false;
    std::string line;
};

namespace {

// The library's containers end the program when memory runs out (the module
// has no exceptions): a buffer of the most they may need is tried first.
using putback::room_for;

// The layer's results are the page's numbers, in the same order.
constexpr int code(extraction::result r) {
    return static_cast<int>(r);
}
static_assert(code(extraction::result::done) == web_result_done);
static_assert(code(extraction::result::no_memory) == web_result_no_memory);
static_assert(code(extraction::result::not_written) == web_result_not_written);
static_assert(static_cast<int>(extraction::ending::left_open) == web_ending_left_open);
// And putting back's verdicts too.
constexpr int code(putback::verdict v) {
    return static_cast<int>(v);
}
static_assert(code(putback::verdict::archive_refused) == web_putback_archive_refused);
static_assert(code(putback::verdict::entry_taken) == web_putback_entry_taken);
static_assert(code(putback::verdict::no_memory) == web_putback_no_memory);
static_assert(code(putback::verdict::cannot_fit) == web_putback_cannot_fit);
static_assert(static_cast<int>(fl4::piece_list::kind::kept) == web_piece_kept);

// Decodes an entry's bytes into the archive's samples, handing the page the
// WAV file's bytes as they are made (the header too when there are no
// samples: `wrote` asks for it); the decoders keep nothing of their input.
// The samples are what the WAV file holds, little-endian like the module.
extraction::result decode_bytes(web_archive* a, const std::uint8_t* bytes, std::uint32_t size) {
    a->crc = 0;
    progress_sink progress(a->entry, a->fields, a->keep_crc ? &a->crc : nullptr);
    bool wrote = false;
    const extraction::result r =
        extraction::decode(bytes, size, nullptr, a->entry, &progress, &wrote);
    a->fields = r == extraction::result::done ? extraction::fields_of(a->entry.header)
                                              : extraction::wav_fields{};
    if (r != extraction::result::done) {
        a->crc = 0;
        tavrel_release(a);
    }
    return r;
}

// Reads and decodes the entry at `offset` and `size` of the archive.
extraction::result decode_record(web_archive* a, std::uint32_t offset, std::uint32_t size) {
    tavrel_release(a);
    a->fields = {};
    a->crc = 0;
    a->sound.reset();
    fl4::fl4_dir_entry record;
    record.offset = offset;
    record.size = size;
    const extraction::result read = extraction::read(a->source, a->header, record, a->input);
    if (read != extraction::result::done) {
        return read;
    }
    const extraction::result decoded = decode_bytes(a, a->input.data(), a->input.size());
    if (decoded == extraction::result::done) {
        a->sound = tavrel::sound_fields_of(a->input.data());
    }
    a->input.release();  // only the samples are needed from here on
    return decoded;
}

std::string_view row_part(const web_archive* a, std::uint32_t which) {
    if (a == nullptr) {
        return "";
    }
    switch (which) {
        case web_part_name:
            return a->row_line.name.view();
        case web_part_offset:
            return a->row_line.offset.view();
        case web_part_size:
            return a->row_line.size.view();
        default:
            return "";
    }
}

int decoded_code(extraction::result r) {
    return r == extraction::result::done        ? web_decoded_ok
           : r == extraction::result::no_memory ? web_decoded_no_memory
                                                : web_decoded_cannot_decode;
}

// Appends code page 932 text as UTF-8 (its bytes where it is none).
void append_utf8(std::string& out, std::string_view cp932) {
    std::array<char, 1024> converted;
    const std::optional<std::size_t> n =
        cp932.size() <= converted.size() / 3
            ? names::cp932_to_utf8(cp932, converted.data(), converted.size())
            : std::nullopt;
    out += n ? std::string_view(converted.data(), *n) : cp932;
}

// The checked header's verdict of a web_verdict; none for the page's own
// "cannot be read at all".
std::optional<fl4::header_verdict> verdict_of(std::uint32_t verdict) {
    constexpr fl4::header_verdict verdicts[] = {
        fl4::header_verdict::accepted, fl4::header_verdict::not_fl4, fl4::header_verdict::no_files,
        fl4::header_verdict::bad_footer};
    if (verdict < std::size(verdicts)) {
        return verdicts[verdict];
    }
    return std::nullopt;
}

// A console text alone on its line.
extraction::header_line text_only(std::string_view text) {
    extraction::header_line l;
    l.lead = text;
    return l;
}

// Sets the archive's line of text to `l` in UTF-8, without its line end, with
// `path` (UTF-8, the page's own name for the file) where it takes one.
int set_line(web_archive* a, const extraction::header_line& l, std::string_view path) {
    if (!room_for(4 * std::uint64_t{path.size()} + 1024)) {
        return web_result_no_memory;
    }
    a->line.clear();
    append_utf8(a->line, l.lead);
    if (l.path) {
        a->line += path;
    }
    append_utf8(a->line, l.middle);
    if (l.number) {
        a->line += l.number->view();
    }
    append_utf8(a->line, l.tail);
    if (!a->line.empty() && a->line.back() == '\n') {
        a->line.pop_back();
    }
    return web_result_done;
}

// An encode job as the page carries it from the session's worker to
// another, little-endian:
//    0 u8   format (0 WV3.0, 1 WV5A)
//    1 u8   1 for a game's entry, whose sound follows; 0 for a new archive's
//    2 u16  channels | 4 u32 sample_rate | 8 u16 block_align (the entry's)
//   10 u8   the WV3.0 search (0 per half, 1 look-ahead) | 11 u8 0
//   12 u8   fit flags: 1 match channels, 2 match rate, 4 a ceiling given
//   13 u8   the level (0 keep, 1 to a target, 2 to the entry's)
//   14 u16  channels (0 the input's) | 16 u32 rate (0 the input's)
//   20 f64  target, LUFS | 28 f64 ceiling, dBTP (their bits, low word first)
//   36 u8   1 when where the entry replaced lies follows | 37..39 0
//   40 u64  its position in the game | 48 u32 its size | 52 u32 0
//   56      the input's name, to the end
constexpr std::size_t job_head_size = 56;
constexpr std::size_t job_format_at = 0;
constexpr std::size_t job_replaces_at = 1;
constexpr std::size_t job_channels_at = 2;
constexpr std::size_t job_rate_at = 4;
constexpr std::size_t job_block_align_at = 8;
constexpr std::size_t job_search_at = 10;
constexpr std::size_t job_fit_flags_at = 12;
constexpr std::size_t job_level_at = 13;
constexpr std::size_t job_fit_channels_at = 14;
constexpr std::size_t job_fit_rate_at = 16;
constexpr std::size_t job_target_at = 20;
constexpr std::size_t job_ceiling_at = 28;
constexpr std::size_t job_original_given_at = 36;
constexpr std::size_t job_original_position_at = 40;
constexpr std::size_t job_original_size_at = 48;
constexpr std::uint8_t fit_match_channels = 1;
constexpr std::uint8_t fit_match_rate = 2;
constexpr std::uint8_t fit_ceiling_given = 4;

void write_u64le(std::uint8_t* p, std::uint64_t v) {
    tavrel::write_u32le(p, static_cast<std::uint32_t>(v));
    tavrel::write_u32le(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::uint64_t read_u64le(const std::uint8_t* p) {
    return tavrel::read_u32le(p) | std::uint64_t{tavrel::read_u32le(p + 4)} << 32;
}

void write_f64le(std::uint8_t* p, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    write_u64le(p, bits);
}

double read_f64le(const std::uint8_t* p) {
    const std::uint64_t bits = read_u64le(p);
    double v = 0;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::vector<std::uint8_t> bytes_of(const putback::encode_job& job) {
    std::vector<std::uint8_t> b(job_head_size + job.input.size());
    const tavrel::sound_fields sound = job.replaces.value_or(tavrel::sound_fields{});
    b[job_format_at] = job.format == tavrel::sound_format::wv5a ? 1 : 0;
    b[job_replaces_at] = job.replaces ? 1 : 0;
    tavrel::write_u16le(&b[job_channels_at], sound.channels);
    tavrel::write_u32le(&b[job_rate_at], sound.sample_rate);
    tavrel::write_u16le(&b[job_block_align_at], sound.block_align);
    b[job_search_at] = job.options.search == tavrel::wv3_search::look_ahead ? 1 : 0;
    const putback::fit_options& f = job.options.fit;
    b[job_fit_flags_at] = static_cast<std::uint8_t>((f.match_channels ? fit_match_channels : 0) |
                                                    (f.match_rate ? fit_match_rate : 0) |
                                                    (f.ceiling_given ? fit_ceiling_given : 0));
    b[job_level_at] = static_cast<std::uint8_t>(f.level);
    tavrel::write_u16le(&b[job_fit_channels_at], f.channels);
    tavrel::write_u32le(&b[job_fit_rate_at], f.rate);
    write_f64le(&b[job_target_at], f.target_lufs);
    write_f64le(&b[job_ceiling_at], f.ceiling_dbtp);
    if (job.original_at) {
        b[job_original_given_at] = 1;
        write_u64le(&b[job_original_position_at], job.original_at->position);
        tavrel::write_u32le(&b[job_original_size_at], job.original_at->size);
    }
    std::memcpy(&b[job_head_size], job.input.data(), job.input.size());
    return b;
}

// The job of `size` bytes at `b`; nothing for bytes that are no job.
std::optional<putback::encode_job> job_of(const std::uint8_t* b, std::size_t size) {
    if (size < job_head_size || b[job_format_at] > 1 || b[job_replaces_at] > 1 ||
        b[job_search_at] > 1 || b[job_fit_flags_at] > 7 ||
        b[job_level_at] > static_cast<std::uint8_t>(tavrel::fit::level_choice::to_original) ||
        b[job_original_given_at] > 1 || !room_for(2 * std::uint64_t{size} + 1024)) {
        return std::nullopt;
    }
    putback::encode_job job;
    job.format = b[job_format_at] == 1 ? tavrel::sound_format::wv5a : tavrel::sound_format::wv3;
    if (b[job_replaces_at] == 1) {
        job.replaces = tavrel::sound_fields{job.format, tavrel::read_u16le(b + job_channels_at),
                                            tavrel::read_u32le(b + job_rate_at),
                                            tavrel::read_u16le(b + job_block_align_at)};
    }
    job.options.search =
        b[job_search_at] == 1 ? tavrel::wv3_search::look_ahead : tavrel::wv3_search::per_half;
    putback::fit_options& f = job.options.fit;
    f.match_channels = (b[job_fit_flags_at] & fit_match_channels) != 0;
    f.match_rate = (b[job_fit_flags_at] & fit_match_rate) != 0;
    f.ceiling_given = (b[job_fit_flags_at] & fit_ceiling_given) != 0;
    f.level = static_cast<tavrel::fit::level_choice>(b[job_level_at]);
    f.channels = tavrel::read_u16le(b + job_fit_channels_at);
    f.rate = tavrel::read_u32le(b + job_fit_rate_at);
    f.target_lufs = read_f64le(b + job_target_at);
    f.ceiling_dbtp = read_f64le(b + job_ceiling_at);
    // The values as the one rule reads them: anything else is no job.
    if (f.channels > 2 || (f.rate != 0 && !tavrel::fit::valid_rate(f.rate)) ||
        (f.level == tavrel::fit::level_choice::to_lufs &&
         !tavrel::fit::valid_target(f.target_lufs)) ||
        !tavrel::fit::valid_ceiling(f.ceiling_dbtp)) {
        return std::nullopt;
    }
    if (b[job_original_given_at] == 1) {
        job.original_at = putback::encode_job::span{read_u64le(b + job_original_position_at),
                                                    tavrel::read_u32le(b + job_original_size_at)};
    }
    job.input.assign(reinterpret_cast<const char*>(b + job_head_size), size - job_head_size);
    return job;
}

// What a take left: on done the record, its take's number and its job; the
// refusal's line otherwise.
int took(web_archive* a, putback::verdict v, std::size_t record, const putback::messages& said) {
    a->message = lines_of(said, false);
    if (v == putback::verdict::done) {
        a->taken = record;
        a->ticket = a->session->ticket(record);
        a->job = bytes_of(a->session->job(record));
    }
    return code(v);
}

}  // namespace

extern "C" {

web_archive* tavrel_open(std::uint64_t archive_size) {
    return new (std::nothrow) web_archive(archive_size);
}

void tavrel_close(web_archive* a) {
    if (a != nullptr) {
        tavrel_release(a);
        delete a->session;
        delete a->pieces;
        delete a;
    }
}

int tavrel_check_header(web_archive* a) {
    if (a == nullptr) {
        return web_verdict_not_fl4;
    }
    a->walk = {};
    a->plan = {};
    a->plan_bytes = 0;
    a->plan_failed = false;
    a->listed.clear();
    switch (fl4::check_header(a->source, a->header)) {
        case fl4::header_verdict::accepted:
            a->walk = fl4::directory_walk(a->source, a->header);
            return web_verdict_accepted;
        case fl4::header_verdict::not_fl4:
            return web_verdict_not_fl4;
        case fl4::header_verdict::no_files:
            return web_verdict_no_files;
        case fl4::header_verdict::bad_footer:
            return web_verdict_bad_footer;
    }
    return web_verdict_not_fl4;
}

std::uint32_t tavrel_file_count(const web_archive* a) {
    return a != nullptr ? a->header.file_count : 0;
}

int tavrel_next_record(web_archive* a) {
    // A record that does not lie wholly inside the archive ends the walk.
    if (a == nullptr || !a->walk.next(a->record)) {
        return web_walk_end;
    }
    a->output = names::output_name(a->record.name(), true);
    // A name of at most 769 bytes: its key is never larger.
    a->output_key = room_for(2 * a->output.length + 64)
                        ? names::output_key(a->record.name(), true).value_or(std::string())
                        : std::string();
    return web_walk_record;
}

std::uint32_t tavrel_record_offset(const web_archive* a) {
    return a != nullptr ? a->record.offset : 0;
}

std::uint32_t tavrel_record_size(const web_archive* a) {
    return a != nullptr ? a->record.size : 0;
}

const char* tavrel_output_name(web_archive* a) {
    return a != nullptr ? a->output.c_str() : nullptr;
}

std::uint32_t tavrel_output_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->output.length) : 0;
}

const char* tavrel_output_key(web_archive* a) {
    return a != nullptr ? a->output_key.c_str() : nullptr;
}

std::uint32_t tavrel_output_key_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->output_key.size()) : 0;
}

int tavrel_decode(web_archive* a, std::uint32_t offset, std::uint32_t size) {
    if (a == nullptr) {
        return web_decoded_cannot_decode;
    }
    return decoded_code(decode_record(a, offset, size));
}

std::uint64_t tavrel_entry_position(const web_archive* a, std::uint32_t offset) {
    if (a == nullptr) {
        return 0;
    }
    fl4::fl4_dir_entry record;
    record.offset = offset;
    return fl4::entry_position(a->header, record);
}

int tavrel_decode_given(web_archive* a, const std::uint8_t* data, std::uint32_t size) {
    if (a == nullptr || (data == nullptr && size != 0)) {
        return web_decoded_cannot_decode;
    }
    tavrel_release(a);
    // The page's buffer holds the bytes while they are decoded.
    return decoded_code(decode_bytes(a, data, size));
}

// A number that is no result has no words, as reason() gives none.
const char* tavrel_reason(std::uint32_t result) {
    return extraction::reason(static_cast<extraction::result>(result)).data();
}

std::uint32_t tavrel_reason_length(std::uint32_t result) {
    return static_cast<std::uint32_t>(
        extraction::reason(static_cast<extraction::result>(result)).size());
}

int tavrel_header_line(web_archive* a, std::uint32_t verdict, const char* path,
                       std::uint32_t path_length) {
    if (a == nullptr || (path == nullptr && path_length != 0)) {
        return web_result_not_a_sound;
    }
    const std::optional<fl4::header_verdict> checked = verdict_of(verdict);
    return set_line(
        a, checked ? extraction::line_of(*checked, a->header) : extraction::cannot_open_line(),
        std::string_view(path, path_length));
}

int tavrel_ending_line(web_archive* a, std::uint32_t ending) {
    if (a == nullptr || ending > web_ending_left_open) {
        return web_result_not_a_sound;
    }
    return set_line(a, text_only(extraction::ending_text(static_cast<extraction::ending>(ending))),
                    "");
}

int tavrel_closing_line(web_archive* a, std::uint32_t verdict) {
    if (a == nullptr) {
        return web_result_not_a_sound;
    }
    const std::optional<fl4::header_verdict> checked = verdict_of(verdict);
    // An archive that cannot be read is not walked either.
    return set_line(a, text_only(checked ? extraction::closing_text(*checked) : ""), "");
}

const char* tavrel_line(const web_archive* a) {
    return a != nullptr ? a->line.c_str() : nullptr;
}

std::uint32_t tavrel_line_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->line.size()) : 0;
}

int tavrel_list_entry(web_archive* a) {
    if (a == nullptr) {
        return web_result_not_a_sound;
    }
    const extraction::result decoded = decode_record(a, a->record.offset, a->record.size);
    tavrel_release(a);
    // Putting back takes the record's sound from here; where memory ran out,
    // it decodes the entry itself when it needs to.
    const listed_sound found{decoded == extraction::result::done        ? listed_sound::sound
                             : decoded == extraction::result::no_memory ? listed_sound::unknown
                                                                        : listed_sound::none,
                             a->sound.value_or(tavrel::sound_fields{})};
    if (!a->listed.push_back(found)) {
        a->listed.clear();  // the session decodes what it needs
    }
    const std::string_view output = a->output.view();
    a->row_decoded = decoded;
    a->row_result = extraction::expected_line(decoded, output);
    a->row_line = extraction::line_of(a->record, true);
    // A saved name takes at most three bytes a byte of the name, and a plan's
    // row some more; past the memory the page has, no saves are settled.
    const std::uint64_t row_bytes = 8 * std::uint64_t{output.size()} + 256;
    a->plan_failed = a->plan_failed || !room_for(row_bytes);
    if (!a->plan_failed) {
        a->plan_bytes += row_bytes;
        a->plan.add(a->row_result, output, !extraction::converted(a->record.name(), true));
    }
    return code(a->row_result);
}

int tavrel_row_ending(const web_archive* a) {
    return a != nullptr ? static_cast<int>(extraction::ending_of(a->row_result))
                        : web_ending_cannot_decode;
}

int tavrel_row_decoded(const web_archive* a) {
    return a != nullptr ? code(a->row_decoded) : web_result_not_a_sound;
}

const char* tavrel_row_part(const web_archive* a, std::uint32_t which) {
    return row_part(a, which).data();
}

std::uint32_t tavrel_row_part_length(const web_archive* a, std::uint32_t which) {
    return static_cast<std::uint32_t>(row_part(a, which).size());
}

std::uint32_t tavrel_sound_field(const web_archive* a, std::uint32_t which) {
    if (a == nullptr) {
        return 0;
    }
    switch (which) {
        case web_field_channels:
            return a->fields.channels;
        case web_field_rate:
            return a->fields.sample_rate;
        case web_field_block_align:
            return a->fields.block_align;
        case web_field_data_size:
            return a->fields.data_size;
        default:
            return 0;
    }
}

int tavrel_plan_saves(web_archive* a) {
    if (a == nullptr) {
        return web_result_not_a_sound;
    }
    // The keys and names of the settled saves take about as much again.
    if (a->plan_failed || !room_for(2 * a->plan_bytes + 4096)) {
        return web_result_no_memory;
    }
    a->plan.finish();
    return web_result_done;
}

int tavrel_row_save(const web_archive* a, std::uint32_t row) {
    return a != nullptr && row < a->plan.size() ? code(a->plan.save(row)) : web_result_not_written;
}

const char* tavrel_row_save_path(const web_archive* a, std::uint32_t row) {
    return a != nullptr && row < a->plan.size() ? a->plan.path(row).c_str() : "";
}

std::uint32_t tavrel_row_save_path_length(const web_archive* a, std::uint32_t row) {
    return a != nullptr && row < a->plan.size()
               ? static_cast<std::uint32_t>(a->plan.path(row).size())
               : 0;
}

std::uint32_t tavrel_row_winner(const web_archive* a, std::uint32_t row) {
    return a != nullptr && row < a->plan.size() ? static_cast<std::uint32_t>(a->plan.winner(row))
                                                : row;
}

void tavrel_keep_crc(web_archive* a, int on) {
    if (a != nullptr) {
        a->keep_crc = on != 0;
    }
}

std::uint32_t tavrel_wav_crc(const web_archive* a) {
    return a != nullptr ? a->crc : 0;
}

// Not null after a release either: the bytes are then those of a fresh sound_entry, so go by the
// decode's result.
const std::uint8_t* tavrel_wav_header(const web_archive* a) {
    return a != nullptr ? a->entry.header.bytes.data() : nullptr;
}

std::uint32_t tavrel_wav_header_size() {
    return tavrel::wav_header::size;
}

const std::int16_t* tavrel_pcm(const web_archive* a) {
    return a != nullptr ? a->entry.pcm : nullptr;
}

// Counts bytes, not samples: divide by two for the number of 16-bit values, over all channels.
std::uint32_t tavrel_pcm_size(const web_archive* a) {
    return a != nullptr && a->entry.pcm != nullptr ? a->entry.pcm_size : 0;
}

void tavrel_release(web_archive* a) {
    if (a == nullptr) {
        return;
    }
    // The samples are freed before the entry is overwritten below, which would lose the pointer to
    // them. The peaks pointer is set to null so that a second release, or the delete[] in
    // tavrel_peaks, does nothing. Encoded bytes, the message and the pack are kept.
    tavrel::release_pcm(&a->entry);
    delete[] a->peaks;
    a->peaks = nullptr;
    a->input.release();
    a->entry = tavrel::sound_entry{};
}

const float* tavrel_peaks(web_archive* a, std::uint32_t columns) {
    if (a == nullptr || a->entry.pcm == nullptr || columns == 0 || columns > (1u << 16)) {
        return nullptr;
    }
    // Each call replaces the array of the one before, so an earlier pointer ends here.
    delete[] a->peaks;
    a->peaks = new (std::nothrow) float[2 * std::size_t{columns}];
    if (a->peaks == nullptr) {
        return nullptr;
    }
    const std::uint32_t samples = a->entry.pcm_size / 2;
    const std::int16_t* pcm = a->entry.pcm;
    for (std::uint32_t c = 0; c < columns; ++c) {
        // Each span ends where the next begins, and the last ends at the final sample: 10 samples
        // in 4 columns are cut at 0, 2, 5, 7 and 10. The product is taken in 64 bits, as 3,000,000
        // samples times 65,535 does not fit in 32.
        const auto from = static_cast<std::uint32_t>(std::uint64_t{samples} * c / columns);
        const auto to = static_cast<std::uint32_t>(std::uint64_t{samples} * (c + 1) / columns);
        // Both limits start at zero, so a span always includes the middle line: samples from 100
        // to 300 give 0 and 300. A span with no samples, when there are more columns than samples,
        // gives 0 and 0.
        std::int16_t lo = 0;
        std::int16_t hi = 0;
        for (std::uint32_t i = from; i < to; ++i) {
            lo = pcm[i] < lo ? pcm[i] : lo;
            hi = pcm[i] > hi ? pcm[i] : hi;
        }
        // Scales to the range from -1 up to just under 1: -32768 gives -1, 32767 about 0.99997.
        a->peaks[2 * c] = static_cast<float>(lo) / 32768;
        a->peaks[2 * c + 1] = static_cast<float>(hi) / 32768;
    }
    return a->peaks;
}

int tavrel_session_open(web_archive* a, const char* game, std::uint32_t game_length) {
    if (a == nullptr || (game == nullptr && game_length != 0)) {
        return web_putback_archive_refused;
    }
    delete a->session;
    a->session = nullptr;
    a->message.clear();
    if (!room_for(4 * std::uint64_t{game_length} + 4096)) {
        return web_putback_no_memory;
    }
    a->game.assign(game, game_length);
    a->session = new (std::nothrow) putback::session;
    putback::messages said;
    // tavrel-pack's options without --best, and the fit the page chose.
    putback::replacement_options options;
    options.fit = a->fit;
    const putback::verdict v = a->session != nullptr
                                   ? a->session->open_game(a->source, a->game, true, options, said)
                                   : putback::verdict::no_memory;
    if (v != putback::verdict::done) {
        delete a->session;
        a->session = nullptr;
        a->message = putback::line(
            v == putback::verdict::no_memory ? putback::no_memory_message(a->game) : said.back());
        return code(v);
    }
    a->message = lines_of(said, true);
    for (std::size_t r = 0; r < a->listed.size() && r < a->session->record_count(); ++r) {
        const listed_sound& found = a->listed[r];
        if (found.found != listed_sound::unknown) {
            a->session->learn_sound(r, found.found == listed_sound::sound
                                           ? std::optional<tavrel::sound_fields>(found.fields)
                                           : std::nullopt);
        }
    }
    return web_putback_done;
}

int tavrel_session_replaceable(web_archive* a, std::uint32_t record) {
    return a != nullptr && a->session != nullptr && a->session->replaceable(record) ? 1 : 0;
}

void tavrel_session_batch(web_archive* a) {
    if (a != nullptr && a->session != nullptr) {
        a->session->next_batch();
    }
}

int tavrel_session_take(web_archive* a, const char* file, std::uint32_t length) {
    if (a == nullptr || a->session == nullptr || (file == nullptr && length != 0)) {
        return web_putback_no_entry;
    }
    if (!room_for(4 * std::uint64_t{length} + 4096)) {
        return web_putback_no_memory;
    }
    const std::string_view name(file, length);
    putback::messages said;
    std::size_t record = 0;
    const putback::verdict v =
        a->session->take({std::string(name), names::same_file_key(name)}, record, said);
    return took(a, v, record, said);
}

int tavrel_session_take_for(web_archive* a, std::uint32_t record, const char* file,
                            std::uint32_t length) {
    if (a == nullptr || a->session == nullptr || (file == nullptr && length != 0)) {
        return web_putback_no_entry;
    }
    if (!room_for(4 * std::uint64_t{length} + 4096)) {
        return web_putback_no_memory;
    }
    putback::messages said;
    const putback::verdict v = a->session->take_for(record, std::string_view(file, length), said);
    return took(a, v, record, said);
}

std::uint32_t tavrel_session_record(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->taken) : 0;
}

std::uint32_t tavrel_session_ticket(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->ticket) : 0;
}

const std::uint8_t* tavrel_job(const web_archive* a) {
    return a != nullptr ? a->job.data() : nullptr;
}

std::uint32_t tavrel_job_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->job.size()) : 0;
}

void tavrel_session_put_back(web_archive* a, std::uint32_t record) {
    if (a != nullptr && a->session != nullptr) {
        a->session->put_back(record);
    }
}

int tavrel_session_kept(web_archive* a, std::uint32_t record, std::uint32_t ticket,
                        std::uint32_t size) {
    if (a == nullptr || a->session == nullptr) {
        return web_putback_no_entry;
    }
    return a->session->kept(record, ticket, size) ? web_putback_done : web_putback_entry_taken;
}

int tavrel_session_write(web_archive* a) {
    if (a == nullptr || a->session == nullptr) {
        return web_putback_archive_refused;
    }
    delete a->pieces;
    a->pieces = new (std::nothrow) fl4::piece_list(a->source);
    a->message.clear();
    putback::messages said;
    const putback::verdict v = a->pieces != nullptr ? a->session->write_pieces(*a->pieces, said)
                                                    : putback::verdict::no_memory;
    if (v != putback::verdict::done) {
        // Said of the game, whose archive is being written again.
        a->message = putback::line(
            v == putback::verdict::no_memory ? putback::no_memory_message(a->game) : said.back());
        delete a->pieces;
        a->pieces = nullptr;
    }
    return code(v);
}

std::uint32_t tavrel_piece_count(const web_archive* a) {
    return a != nullptr && a->pieces != nullptr
               ? static_cast<std::uint32_t>(a->pieces->pieces().size())
               : 0;
}

std::uint32_t tavrel_piece_kind(const web_archive* a, std::uint32_t piece) {
    return piece < tavrel_piece_count(a)
               ? static_cast<std::uint32_t>(a->pieces->pieces()[piece].what)
               : web_piece_bytes;
}

std::uint64_t tavrel_piece_at(const web_archive* a, std::uint32_t piece) {
    return piece < tavrel_piece_count(a) ? a->pieces->pieces()[piece].at : 0;
}

std::uint32_t tavrel_piece_size(const web_archive* a, std::uint32_t piece) {
    // A piece of an archive below 2 GiB.
    return piece < tavrel_piece_count(a)
               ? static_cast<std::uint32_t>(a->pieces->pieces()[piece].size)
               : 0;
}

const std::uint8_t* tavrel_piece_bytes(const web_archive* a) {
    return a != nullptr && a->pieces != nullptr ? a->pieces->bytes().data() : nullptr;
}

int tavrel_encode_job(web_archive* a, const std::uint8_t* job, std::uint32_t job_length,
                      const std::uint8_t* wav, std::uint32_t wav_size) {
    return tavrel_encode_fitted(a, job, job_length, wav, wav_size, nullptr, 0);
}

int tavrel_encode_fitted(web_archive* a, const std::uint8_t* job, std::uint32_t job_length,
                         const std::uint8_t* wav, std::uint32_t wav_size,
                         const std::uint8_t* original, std::uint32_t original_size) {
    if (a == nullptr || (job == nullptr && job_length != 0) || (wav == nullptr && wav_size != 0) ||
        (original == nullptr && original_size != 0)) {
        return web_putback_wav_refused;
    }
    a->made = nullptr;
    a->message.clear();
    a->loudness_original.clear();
    a->loudness_made.clear();
    std::optional<putback::encode_job> j = job_of(job, job_length);
    if (!j) {
        return web_putback_wav_refused;
    }
    // The entry replaced, measured as tavrel-pack measures it where it
    // encodes: the level a match brings the input to, and the page's note.
    putback::sound_measure replaced;
    if (original_size != 0 &&
        putback::measure_entry(original, original_size, replaced) == putback::verdict::done) {
        a->loudness_original = putback::loudness_text(replaced);
        if (j->needs_original() && replaced.measured) {
            j->original = replaced.loudness;
        }
    }
    auto* made = new (std::nothrow) web_entry;
    if (made == nullptr) {
        return web_putback_no_memory;
    }
    putback::messages said;
    const putback::verdict v = putback::encode(*j, wav, wav_size, made->bytes, said);
    if (v != putback::verdict::done) {
        delete made;
        if (v == putback::verdict::no_memory) {
            said.push_back(putback::no_memory_message(j->input));
        }
        a->message = lines_of(said, false);
        return code(v);
    }
    putback::sound_measure entry;
    if (putback::measure_entry(made->bytes.data(), made->bytes.size(), entry) ==
        putback::verdict::done) {
        a->loudness_made = putback::loudness_text(entry);
    }
    a->made = made;
    a->message = lines_of(said, true);
    return web_putback_done;
}

const char* tavrel_loudness(const web_archive* a, std::uint32_t which) {
    return a == nullptr                        ? ""
           : which == web_loudness_original    ? a->loudness_original.c_str()
           : which == web_loudness_replacement ? a->loudness_made.c_str()
                                               : "";
}

std::uint32_t tavrel_loudness_length(const web_archive* a, std::uint32_t which) {
    return static_cast<std::uint32_t>(std::strlen(tavrel_loudness(a, which)));
}

int tavrel_measure_record(web_archive* a, std::uint32_t offset, std::uint32_t size) {
    if (a == nullptr) {
        return web_putback_no_entry;
    }
    tavrel_release(a);
    a->line.clear();
    fl4::fl4_dir_entry record;
    record.offset = offset;
    record.size = size;
    const extraction::result read = extraction::read(a->source, a->header, record, a->input);
    if (read != extraction::result::done) {
        return read == extraction::result::no_memory ? web_putback_no_memory : web_putback_no_entry;
    }
    putback::sound_measure m;
    const putback::verdict v = putback::measure_entry(a->input.data(), a->input.size(), m);
    a->input.release();
    if (v != putback::verdict::done) {
        return code(v);
    }
    a->line = putback::loudness_text(m);
    return web_putback_done;
}

int tavrel_session_fit(web_archive* a, const char* loudness, std::uint32_t loudness_length,
                       const char* true_peak, std::uint32_t true_peak_length, const char* rate,
                       std::uint32_t rate_length, const char* channels,
                       std::uint32_t channels_length) {
    if (a == nullptr || (loudness == nullptr && loudness_length != 0) ||
        (true_peak == nullptr && true_peak_length != 0) || (rate == nullptr && rate_length != 0) ||
        (channels == nullptr && channels_length != 0) ||
        !room_for(std::uint64_t{loudness_length} + true_peak_length + rate_length +
                  channels_length + 4096)) {
        return web_putback_no_memory;
    }
    a->message.clear();
    const struct {
        putback::fit_option option;
        std::string_view value;
        web_fit which;
    } given[] = {
        {putback::fit_option::channels, {channels, channels_length}, web_fit_channels},
        {putback::fit_option::rate, {rate, rate_length}, web_fit_rate},
        {putback::fit_option::loudness, {loudness, loudness_length}, web_fit_loudness},
        {putback::fit_option::true_peak, {true_peak, true_peak_length}, web_fit_true_peak},
    };
    putback::fit_options f;
    putback::messages said;
    for (const auto& g : given) {
        if (!g.value.empty() &&
            putback::set_fit_option(g.option, g.value, f, said) != putback::verdict::done) {
            a->message = said.back().text;
            a->refused = g.which;
            return web_putback_option_refused;
        }
    }
    // The page rebuilds a game's archive: a match has its entry; what is
    // left to refuse is a ceiling without a loudness.
    if (putback::check_fit(f, true, said) != putback::verdict::done) {
        a->message = said.back().text;
        a->refused = web_fit_true_peak;
        return web_putback_option_refused;
    }
    a->fit = f;
    if (a->session != nullptr) {
        putback::replacement_options options = a->session->options();
        options.fit = f;
        a->session->set_options(options);
    }
    return web_putback_done;
}

int tavrel_refused_fit(const web_archive* a) {
    return a != nullptr ? a->refused : web_fit_loudness;
}

int tavrel_fit_suggestion(web_archive* a, std::uint32_t which) {
    if (a == nullptr || !room_for(4096)) {
        return web_result_no_memory;
    }
    a->line = which == web_fit_loudness ? putback::suggested_value(putback::fit_option::loudness)
              : which == web_fit_true_peak
                  ? putback::suggested_value(putback::fit_option::true_peak)
                  : "";
    return web_result_done;
}

std::uint64_t tavrel_job_original_at(const web_archive* a) {
    const std::optional<putback::encode_job> j =
        a != nullptr ? job_of(a->job.data(), a->job.size()) : std::nullopt;
    return j && j->original_at ? j->original_at->position : 0;
}

std::uint32_t tavrel_job_original_size(const web_archive* a) {
    const std::optional<putback::encode_job> j =
        a != nullptr ? job_of(a->job.data(), a->job.size()) : std::nullopt;
    return j && j->original_at ? j->original_at->size : 0;
}

web_entry* tavrel_made(const web_archive* a) {
    return a != nullptr ? a->made : nullptr;
}

const std::uint8_t* tavrel_entry_data(const web_entry* e) {
    return e != nullptr ? e->bytes.data() : nullptr;
}

std::uint32_t tavrel_entry_size(const web_entry* e) {
    return e != nullptr ? static_cast<std::uint32_t>(e->bytes.size()) : 0;
}

void tavrel_entry_free(web_entry* e) {
    delete e;
}

const char* tavrel_message(const web_archive* a) {
    return a != nullptr ? a->message.c_str() : nullptr;
}

std::uint32_t tavrel_message_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->message.size()) : 0;
}

// The bytes are not initialised. A size of 0 does not by itself give null, and that pointer also
// has to go to tavrel_free.
std::uint8_t* tavrel_alloc(std::uint32_t size) {
    return new (std::nothrow) std::uint8_t[size];
}

// Takes only pointers from tavrel_alloc, or null, which does nothing. Samples, peaks and encoded
// bytes belong to the archive and must not be passed here.
void tavrel_free(std::uint8_t* p) {
    delete[] p;
}
}
