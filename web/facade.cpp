/*
 * Lets a web page list an archive's records, decode its sounds and write a copy with some sounds
 * replaced, through plain C calls on one web_archive handle. Archive bytes are pulled from the
 * page and rebuilt bytes pushed back to it, while results stay in the handle for small getters to
 * hand out as pointer and length. Listing needs tavrel_check_header before tavrel_next_record;
 * decoding needs the same header and a release of the previous sound. Replacing runs from
 * tavrel_pack_open through matching, encoding and tavrel_pack_replace to tavrel_pack_write.
 */
#include "facade.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fl4/fl4.h"
#include "names/console_texts.h"
#include "names/names.h"
#include "putback/putback.h"
#include "sound/sound.h"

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
        // The room left is found by subtraction, as pos + count could wrap. With size_ 100 and pos
        // 90, a count of 20 is more than the 10 left and is refused. The page's function takes a
        // 32-bit count, hence the last test.
        if (pos > size_ || count > size_ - pos || count > UINT32_MAX) {
            return false;
        }
        // A read of nothing succeeds without calling the page, even at pos == size_.
        return count == 0 || tavrel_read(pos, to, static_cast<std::uint32_t>(count)) == 1;
    }

  private:
    std::uint64_t size_;
};

// The archive being written, handed to the page a piece at a time.
class page_sink final : public fl4::byte_sink {
  public:
    // An empty piece counts as written and the page is not called; a count that the 32-bit import
    // cannot carry is refused, not cut short.
    bool write(const std::uint8_t* data, std::size_t count) override {
        return count <= UINT32_MAX &&
               (count == 0 || tavrel_write(data, static_cast<std::uint32_t>(count)) == 1);
    }
    bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) override {
        return count <= UINT32_MAX &&
               (count == 0 || tavrel_write_at(pos, data, static_cast<std::uint32_t>(count)) == 1);
    }
};

// Putting music back: the game archive opened as tavrel-pack opens it, the
// inputs matched in the current batch, and the new bytes of those replaced.
struct packing {
    putback::game game;
    // Empty until tavrel_pack_match_begin; without it tavrel_pack_match lets several files name
    // the same record.
    std::optional<putback::replacements> batch;
    // Indexed by record number, like `replaces`; tavrel_pack_open sizes both to the record count,
    // so a record below that count is a valid index in either.
    std::vector<std::vector<std::uint8_t>> replaced;
    // A flag of its own, because tavrel_pack_replace accepts a size of 0: an empty vector in
    // `replaced` does not tell whether the record was given new bytes.
    std::vector<bool> replaces;
};

// The new bytes that the page gave for each replaced record.
class given_entries final : public putback::entry_bytes {
  public:
    // Keeps a reference, so the packing must outlive this object.
    explicit given_entries(const packing& p) : p_(p) {}
    // Lends a pointer into `replaced` without copying or checking the index: the vectors must stay
    // unchanged while a rebuild uses them, and `record` must be below the record count.
    putback::verdict bytes_of(std::size_t record, const std::uint8_t*& data,
                              std::size_t& size) override {
        data = p_.replaced[record].data();
        size = p_.replaced[record].size();
        return putback::verdict::done;
    }

  private:
    const packing& p_;
};

// Tells the page how far a decode has come: the sink's stretches follow one
// another from the first sample, so the end of each is the bytes done.
void report_stretch(void* context, std::int16_t* samples, std::uint32_t size_bytes) {
    // The context is the address of the archive's entry, which decode_bytes put into the sink.
    const auto* entry = static_cast<const tavrel::sound_entry*>(context);
    // Samples are two bytes each: a stretch of 512 bytes that starts at sample 1000 reports 2 *
    // 1000 + 512 = 2512 bytes done.
    const auto done = static_cast<std::uint32_t>(2 * (samples - entry->pcm)) + size_bytes;
    tavrel_decoded(done, entry->pcm_size);
}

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

}  // namespace

// The state behind the page's handle. Getters return pointers into it, good only until the field
// behind them is replaced or the handle is closed. It has no destructor of its own for the raw
// pointers: tavrel_release frees the samples and `peaks`, tavrel_close also frees `pack`.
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
    std::vector<std::uint8_t> encoded;
    std::string message;
    // The record of the last match that found one; a tavrel_pack_match that finds none leaves it
    // as it was.
    std::size_t match = 0;
    packing* pack = nullptr;
    names::portable_path portable;
};

namespace {

// The order must follow web_text in facade.h, since the page's number is used directly as the
// index: 4 has to be the bad footer prefix.
constexpr std::string_view console_texts[] = {
    tavrel::text::cannot_open_prefix,
    tavrel::text::cannot_open_suffix,
    tavrel::text::not_fl4_suffix,
    tavrel::text::no_files,
    tavrel::text::bad_footer_prefix,
    tavrel::text::bad_footer_suffix,
    tavrel::text::file_count_separator,
    tavrel::text::file_count_suffix,
    tavrel::text::cannot_decode,
    tavrel::text::cannot_write,
    tavrel::text::finished,
};

// The library's containers end the program when memory runs out (the module
// has no exceptions): a buffer of the most they may need is tried first.
using putback::room_for;

// Decodes an entry's bytes into the archive's samples, reporting progress
// after each stretch; the decoders keep nothing of their input.
int decode_bytes(web_archive* a, const std::uint8_t* bytes, std::uint32_t size) {
    // The entry only borrows the bytes for the length of the decode. Both fields are cleared
    // afterwards, because the caller's buffer may be freed as soon as this returns.
    a->entry.input = bytes;
    a->entry.input_size = size;
    const tavrel::pcm_sink progress{report_stretch, &a->entry};
    const bool decoded = tavrel::decode_entry(&a->entry, &progress);
    a->entry.input = nullptr;
    a->entry.input_size = 0;
    if (!decoded) {
        // Drops whatever the failed decode left in the entry, so that tavrel_pcm gives null and
        // not part of a sound.
        tavrel_release(a);
        return web_cannot_decode;
    }
    // The samples are what the WAV file holds, little-endian like the module.
    tavrel::pcm_to_little_endian(a->entry.pcm, a->entry.pcm_size);
    return web_decoded_ok;
}

}  // namespace

extern "C" {

web_archive* tavrel_open(std::uint64_t archive_size) {
    return new (std::nothrow) web_archive(archive_size);
}

void tavrel_close(web_archive* a) {
    if (a != nullptr) {
        // Must come before the delete: the samples and peaks are reachable only through the
        // handle. The pack goes next, while the source its game was opened on still exists.
        tavrel_release(a);
        delete a->pack;
        delete a;
    }
}

int tavrel_check_header(web_archive* a) {
    if (a == nullptr) {
        return web_not_fl4;
    }
    // Reset first, so a refused header does not leave the walk of an earlier accepted one in
    // place.
    a->walk = {};
    switch (fl4::check_header(a->source, a->header)) {
        case fl4::header_verdict::accepted:
            a->walk = fl4::directory_walk(a->source, a->header);
            return web_accepted;
        case fl4::header_verdict::not_fl4:
            return web_not_fl4;
        case fl4::header_verdict::no_files:
            return web_no_files;
        case fl4::header_verdict::bad_footer:
            return web_bad_footer;
    }
    // Reached only by a verdict outside the cases above, which is treated as a refusal.
    return web_not_fl4;
}

std::uint32_t tavrel_file_count(const web_archive* a) {
    return a != nullptr ? a->header.file_count : 0;
}

std::uint32_t tavrel_footer_size(const web_archive* a) {
    return a != nullptr ? a->header.footer_size : 0;
}

int tavrel_next_record(web_archive* a) {
    // A record that does not lie wholly inside the archive ends the walk.
    if (a == nullptr || !a->walk.next(a->record)) {
        return 0;
    }
    // The record, its output name and its key are replaced together, so pointers taken from their
    // getters belong to one record and must be copied before the next call.
    a->output = names::output_name(a->record.name(), true);
    // A name of at most 769 bytes: its key is never larger.
    a->output_key = room_for(2 * a->output.length + 64)
                        ? names::output_key(a->record.name(), true).value_or(std::string())
                        : std::string();
    return 1;
}

std::uint32_t tavrel_record_offset(const web_archive* a) {
    return a != nullptr ? a->record.offset : 0;
}

std::uint32_t tavrel_record_size(const web_archive* a) {
    return a != nullptr ? a->record.size : 0;
}

std::uint64_t tavrel_record_position(const web_archive* a) {
    return a != nullptr ? fl4::entry_position(a->header, a->record) : 0;
}

// Points into the current record; use it with tavrel_record_name_length, which gives where the
// name ends.
const char* tavrel_record_name(const web_archive* a) {
    return a != nullptr ? a->record.name().data() : nullptr;
}

std::uint32_t tavrel_record_name_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->record.name().size()) : 0;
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

int tavrel_stays_inside(const char* name, std::uint32_t length) {
    return name != nullptr && names::stays_in_working_directory(std::string_view(name, length));
}

int tavrel_portable(web_archive* a) {
    if (a == nullptr) {
        return web_leaves_folder;
    }
    // A name that is no code page 932 text kept its bytes, where a '\\' may
    // be the second byte of a character; a converted one is UTF-8.
    std::array<char, names::max_utf8_entry_name> converted;
    // Only whether the conversion works matters here; the converted text is thrown away. In code
    // page 932 the bytes 0x95 0x5C are one character, and reading them as anything else would make
    // the 0x5C a separator.
    const bool cp932 =
        !names::cp932_to_utf8(a->record.name(), converted.data(), converted.size()).has_value();
    a->portable = names::portable_form(a->output.view(), cp932);
    switch (a->portable.refusal) {
        case names::portable_refusal::none:
            return web_saves;
        case names::portable_refusal::component_too_long:
            return web_component_too_long;
        case names::portable_refusal::leaves_folder:
            return web_leaves_folder;
        case names::portable_refusal::device_name:
            return web_device_name;
    }
    return web_leaves_folder;
}

// Holds the result of the last tavrel_portable call. tavrel_next_record does not update it, so
// call tavrel_portable again for each record before reading the path.
const char* tavrel_portable_path(const web_archive* a) {
    return a != nullptr ? a->portable.path.c_str() : nullptr;
}

std::uint32_t tavrel_portable_path_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->portable.path.size()) : 0;
}

const char* tavrel_console_text(std::uint32_t which) {
    return which < std::size(console_texts) ? console_texts[which].data() : "";
}

std::uint32_t tavrel_console_text_length(std::uint32_t which) {
    return which < std::size(console_texts)
               ? static_cast<std::uint32_t>(console_texts[which].size())
               : 0;
}

// Takes offset and size instead of using the current record, so the page can decode entries in any
// order, and during a walk, without disturbing it. The header must have been checked, as
// read_entry works from it.
int tavrel_decode(web_archive* a, std::uint32_t offset, std::uint32_t size) {
    if (a == nullptr) {
        return web_cannot_decode;
    }
    tavrel_release(a);
    fl4::fl4_dir_entry record;
    record.offset = offset;
    record.size = size;
    switch (fl4::read_entry(a->source, a->header, record, a->input)) {
        case fl4::entry_verdict::read:
            break;
        // Kept apart from the other failures so the page can tell a lack of memory from an entry
        // that cannot be decoded.
        case fl4::entry_verdict::no_memory:
            return web_no_memory;
        case fl4::entry_verdict::outside:
        case fl4::entry_verdict::cannot_read:
            return web_cannot_decode;
    }
    const int decoded = decode_bytes(a, a->input.data(), a->input.size());
    a->input.release();  // only the samples are needed from here on
    return decoded;
}

int tavrel_decode_given(web_archive* a, const std::uint8_t* data, std::uint32_t size) {
    if (a == nullptr || (data == nullptr && size != 0)) {
        return web_cannot_decode;
    }
    // Releasing leaves `encoded` alone, so the pointer from tavrel_encoded can be passed in as
    // `data` to hear a new sound before it is put back.
    tavrel_release(a);
    // The page's buffer holds the bytes while they are decoded.
    return decode_bytes(a, data, size);
}

// Not null after a release either: the bytes are then those of a fresh sound_entry, so go by the
// decode's result.
const std::uint8_t* tavrel_wav_header(const web_archive* a) {
    return a != nullptr ? a->entry.header.bytes.data() : nullptr;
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

int tavrel_pack_open(web_archive* a, const char* game, std::uint32_t game_length) {
    if (a == nullptr || game == nullptr) {
        return 0;
    }
    // Opening again forgets the earlier game with its batch and its new bytes, whether or not the
    // new one is accepted.
    delete a->pack;
    a->pack = new (std::nothrow) packing;
    a->message.clear();
    const std::string_view name(game, game_length);
    if (a->pack == nullptr) {
        a->message = putback::line(putback::no_memory_message(name));
        return 0;
    }
    putback::messages said;
    const putback::verdict v = putback::open_game(a->source, name, true, a->pack->game, said);
    if (v == putback::verdict::done) {
        const std::size_t records = a->pack->game.record_count();
        a->pack->replaced.resize(records);
        a->pack->replaces.resize(records);
        a->message = lines_of(said, true);
        return 1;
    }
    if (v == putback::verdict::no_memory) {
        // The line shown is the last message, so the one about memory is added at the end; for
        // other refusals the last message already there is used.
        said.push_back(putback::no_memory_message(name));
    }
    a->message = putback::line(said.back());
    delete a->pack;
    // A null pack is what makes the later pack calls refuse, so it must not be left pointing at
    // the deleted one.
    a->pack = nullptr;
    return 0;
}

void tavrel_pack_match_begin(web_archive* a) {
    if (a != nullptr && a->pack != nullptr) {
        // Starts an empty batch in place of any earlier one, so records taken before can be taken
        // again.
        a->pack->batch.emplace(a->pack->game.record_count());
    }
}

int tavrel_pack_match(web_archive* a, const char* file, std::uint32_t length) {
    if (a == nullptr || a->pack == nullptr || file == nullptr) {
        return web_match_none;
    }
    packing& p = *a->pack;
    const std::string_view name(file, length);
    putback::messages said;
    std::size_t record = 0;
    const putback::verdict v = p.game.match(name, names::same_file_key(name), record, said);
    if (v != putback::verdict::done) {
        a->message = lines_of(said, false);
        return v == putback::verdict::several_entries ? web_match_several : web_match_none;
    }
    // Stored before the batch is asked, so tavrel_match_entry also names the entry when the answer
    // is web_match_taken.
    a->match = record;
    if (p.batch && p.batch->take(record, name, said) != putback::verdict::done) {
        a->message = lines_of(said, false);
        return web_match_taken;
    }
    return web_match_found;
}

std::uint32_t tavrel_match_entry(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->match) : 0;
}

int tavrel_encode(web_archive* a, std::uint32_t record, const char* file, std::uint32_t file_length,
                  const std::uint8_t* wav, std::uint32_t wav_size) {
    if (a == nullptr || a->pack == nullptr || wav == nullptr || file == nullptr ||
        record >= a->pack->game.record_count()) {
        return web_not_a_sound;
    }
    // Cleared before any work, so a refusal does not leave the previous sound's bytes or message
    // to be taken for this one's.
    a->encoded = {};
    a->message.clear();
    const std::string_view name(file, file_length);
    const std::optional<tavrel::sound_fields> kind = a->pack->game.sound_of(record);
    // The message stays empty here; the result code alone says that the record is no sound.
    if (!kind) {
        return web_not_a_sound;
    }
    putback::messages said;
    // tavrel-pack without --best: the per-half search.
    const putback::verdict v = putback::encode_replacement(
        name, wav, wav_size, *kind, tavrel::wv3_search::per_half, a->encoded, said);
    if (v == putback::verdict::done) {
        a->message = lines_of(said, true);
        return web_encoded_ok;
    }
    // Drops anything a failed encode wrote, so tavrel_encoded_size gives 0 after a refusal.
    a->encoded = {};
    if (v == putback::verdict::no_memory) {
        a->message = putback::line(putback::no_memory_message(name));
        return web_encode_no_memory;
    }
    // The refusal, without the warnings before it.
    a->message = putback::line(said.back());
    return v == putback::verdict::too_long ? web_too_long : web_wav_refused;
}

const std::uint8_t* tavrel_encoded(const web_archive* a) {
    return a != nullptr ? a->encoded.data() : nullptr;
}

std::uint32_t tavrel_encoded_size(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->encoded.size()) : 0;
}

const char* tavrel_message(const web_archive* a) {
    return a != nullptr ? a->message.c_str() : nullptr;
}

std::uint32_t tavrel_message_length(const web_archive* a) {
    return a != nullptr ? static_cast<std::uint32_t>(a->message.size()) : 0;
}

int tavrel_pack_replace(web_archive* a, std::uint32_t record, const std::uint8_t* data,
                        std::uint32_t size) {
    if (a == nullptr || a->pack == nullptr || record >= a->pack->game.record_count() ||
        (data == nullptr && size != 0)) {
        return 0;
    }
    // Widened to 64 bits before doubling: a size of 0x80000000 doubled in 32 bits would wrap to 0
    // and ask for only 64 bytes.
    if (!room_for(2 * std::uint64_t{size} + 64)) {
        a->message = putback::line(putback::no_memory_message(a->pack->game.name()));
        return 0;
    }
    // Copied because the source may be `encoded`, which the next tavrel_encode overwrites. Giving
    // a record bytes twice keeps the later ones.
    a->pack->replaced[record].assign(data, data + size);
    a->pack->replaces[record] = true;
    return 1;
}

int tavrel_pack_write(web_archive* a) {
    if (a == nullptr || a->pack == nullptr) {
        return 0;
    }
    packing& p = *a->pack;
    // A new plan built from the flags, not from the match batch: a record that was matched but
    // never given bytes is not replaced.
    putback::replacements plan(p.game.record_count());
    putback::messages said;
    for (std::size_t e = 0; e < p.replaces.size(); ++e) {
        if (p.replaces[e]) {
            // The result needs no check for duplicates, since the plan is new and the loop offers
            // each record once.
            plan.take(e, "", said);
        }
    }
    page_sink sink;
    given_entries supply(p);
    const putback::verdict v =
        putback::rebuild(p.game, plan, supply, sink, p.game.name(), nullptr, said);
    if (v == putback::verdict::no_memory) {
        said.push_back(putback::no_memory_message(p.game.name()));
    }
    // Warnings gathered in `said` are not passed on after a success; the message is then empty.
    a->message = v == putback::verdict::done ? "" : putback::line(said.back());
    // Must follow rebuild, which reads these bytes through `supply`. It runs after a failure too,
    // so another attempt needs every tavrel_pack_replace again.
    for (std::size_t e = 0; e < p.replaced.size(); ++e) {
        p.replaced[e] = {};
        p.replaces[e] = false;
    }
    return v == putback::verdict::done ? 1 : 0;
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
