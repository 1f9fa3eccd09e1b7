/*
 * Takes archive entries from their raw bytes to decoded sounds, and works out what is said of each
 * one and under which path its file is saved. An entry's bytes pass through read and then decode,
 * which either leaves the samples in the entry or streams the WAV file to a sink; expected_line
 * then lets the output name overrule a good decode. save_plan gathers one row per add call, and
 * finish has to follow the last add, because who holds a file and which path is still free depend
 * on all rows together.
 */
#include "extraction/extraction.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <numeric>
#include <set>

#include "names/console_texts.h"
#include "sound/bytes.h"
#include "sound/decode.h"

namespace tavrel::extraction {

std::string_view reason(result r) {
    switch (r) {
        case result::done:
            return "";
        case result::not_a_sound:
            return "not a sound tavrel can decode";
        case result::outside_archive:
            return "its bytes lie outside the archive";
        case result::no_memory:
            return "not enough memory to hold this entry";
        case result::leaves_folder:
            return "its name leads outside the folder";
        case result::name_too_long:
            return "a part of its name is longer than 255 bytes, which no common file system takes";
        case result::is_the_archive:
            return "its file is the archive being read";
        case result::cannot_write:
            return "its file cannot be written";
        case result::renamed:
            return "saved under another name, one that Windows takes and no other file has";
        case result::superseded:
            return "a later entry writes the same file";
        case result::windows_outside:
            return "on Windows this name leads outside the folder";
        case result::not_written:
            return "tavrel writes no file for it";
    }
    // A value that no case names gets an empty text, the same as done.
    return "";
}

ending ending_of(result line) {
    switch (line) {
        case result::done:
            return ending::written;
        case result::not_a_sound:
        case result::outside_archive:
            return ending::cannot_decode;
        case result::no_memory:
            return ending::left_open;
        // Name refusals and write failures land here together, and so does a new result until it
        // is given a case of its own.
        default:
            return ending::cannot_write;
    }
}

std::string_view ending_text(ending e) {
    switch (e) {
        case ending::written:
            return text::entry_done;
        case ending::cannot_decode:
            return text::cannot_decode;
        case ending::cannot_write:
            return text::cannot_write;
        case ending::left_open:
            return "";
    }
    return "";
}

number_text signed_decimal(std::uint32_t value) {
    number_text t{};
    // The field is read as signed, so 0xFFFFFFFF gives "-1" and 0x80000000 gives "-2147483648",
    // the longest text: 11 characters that chars must have room for. to_chars adds no terminator,
    // so the length comes from the pointer it returns.
    const auto as_signed = static_cast<std::int32_t>(value);  // modulo 2^32
    const auto r = std::to_chars(t.chars.data(), t.chars.data() + t.chars.size(), as_signed);
    t.length = static_cast<std::size_t>(r.ptr - t.chars.data());
    return t;
}

number_text hex8(std::uint32_t value) {
    constexpr char digits[] = "0123456789ABCDEF";
    number_text t{};
    for (int i = 0; i < 8; ++i) {
        // The lowest four bits go to the last place: for 0x1A2B, i = 0 puts 'B' in chars[7], and
        // the text ends as "00001A2B", padded with zeros.
        t.chars[7 - i] = digits[(value >> (4 * i)) & 0xF];
    }
    t.length = 8;
    return t;
}

shown_name shown(std::string_view name, bool utf8) {
    shown_name s{};
    s.length = names::shown_name(name.substr(0, names::max_entry_name), utf8, s.chars.data());
    return s;
}

entry_line line_of(const fl4::fl4_dir_entry& record, bool utf8) {
    return {shown(record.name(), utf8), hex8(record.offset), signed_decimal(record.size)};
}

header_line line_of(fl4::header_verdict verdict, const fl4::fl4_header& header) {
    // Only an accepted header and a bad footer carry a number. Both go through signed_decimal, so
    // a footer size of 0xFFFFFFFF is shown as -1.
    switch (verdict) {
        case fl4::header_verdict::accepted:
            return {"", true, text::file_count_separator, signed_decimal(header.file_count),
                    text::file_count_suffix};
        case fl4::header_verdict::not_fl4:
            return {text::not_fl4_prefix, true, text::not_fl4_suffix, std::nullopt, ""};
        case fl4::header_verdict::no_files:
            return {text::no_files, false, "", std::nullopt, ""};
        case fl4::header_verdict::bad_footer:
            return {text::bad_footer_prefix, false, "", signed_decimal(header.footer_size),
                    text::bad_footer_suffix};
    }
    return {};
}

header_line cannot_open_line() {
    return {text::cannot_open_prefix, true, text::cannot_open_suffix, std::nullopt, ""};
}

std::string_view closing_text(fl4::header_verdict verdict) {
    return verdict == fl4::header_verdict::accepted ? text::finished : "";
}

result read(const fl4::byte_source& archive, const fl4::fl4_header& header,
            const fl4::fl4_dir_entry& record, fl4::entry_buffer& into) {
    switch (fl4::read_entry(archive, header, record, into)) {
        case fl4::entry_verdict::read:
            return result::done;
        case fl4::entry_verdict::no_memory:
            return result::no_memory;
        case fl4::entry_verdict::outside:
        // A failed read is reported like an entry that lies outside the archive; the two cannot be
        // told apart after this.
        case fl4::entry_verdict::cannot_read:
            break;
    }
    return result::outside_archive;
}

namespace {

// The WAV file as it is decoded: the header, then each stretch of samples
// the decoder reports, in the file's byte order. After a failed write
// nothing more is tried.
struct wav_stream {
    // The entry is held by pointer because its header is read only when the first write is due:
    // the decoder must have filled in the header before it reports samples. `out` may be null, and
    // then neither write nor write_header may be called.
    const sound_entry* entry;
    wav_sink* out;
    bool header_written = false;
    bool failed = false;

    static void take(void* context, std::int16_t* samples, std::uint32_t size_bytes) {
        static_cast<wav_stream*>(context)->write(samples, size_bytes);
    }

    void write(std::int16_t* samples, std::uint32_t size_bytes) {
        // Converted in place, in the buffer the decoder handed over, so on a big-endian host the
        // samples can no longer be read as numbers afterwards.
        pcm_to_little_endian(samples, size_bytes);
        if (write_header() && !failed) {
            failed = !out->write(reinterpret_cast<const std::uint8_t*>(samples), size_bytes);
        }
    }

    // The header is due before the first samples, and also when there are none.
    bool write_header() {
        if (!header_written && !failed) {
            // Marks that the header was tried, not that it arrived; `failed` holds the outcome.
            // Later calls therefore only report whether every write so far succeeded.
            header_written = true;
            failed = !out->write(entry->header.bytes.data(), wav_header::size);
        }
        return !failed;
    }
};

}  // namespace

result decode(const std::uint8_t* input, std::uint32_t size, const buffer_source* buffers,
              sound_entry& entry, wav_sink* out, bool* wrote) {
    // Whatever the entry held from an earlier decode is dropped first, so one entry object can
    // serve for many sounds.
    entry = sound_entry{};
    entry.buffers = buffers;
    entry.input = input;
    entry.input_size = size;
    wav_stream stream{&entry, out};
    // Both the sink and the stream behind it live on this stack frame, so the decoder may use them
    // only until decode_entry returns.
    const pcm_sink sink{wav_stream::take, &stream};
    const bool decoded = decode_entry(&entry, out != nullptr ? &sink : nullptr);
    // The entry outlives this call but the input need not, so no pointer to the caller's bytes
    // stays behind. The buffer source does stay set.
    entry.input = nullptr;
    entry.input_size = 0;
    if (out == nullptr && decoded) {
        pcm_to_little_endian(entry.pcm, entry.pcm_size);
    }
    // This call writes the header of a sound without samples, for which take never ran; otherwise
    // it only tells whether the writes succeeded. A sound that decodes while its sink fails still
    // returns done, with `wrote` false. After a failed decode nothing more is written, but
    // stretches reported before the failure have already gone to the sink.
    if (wrote != nullptr) {
        *wrote = decoded && out != nullptr && stream.write_header();
    }
    return decoded ? result::done : result::not_a_sound;
}

wav_fields fields_of(const wav_header& header) {
    const std::uint8_t* h = header.bytes.data();
    return {read_u16le(h + wav_header::offset_of_channels),
            read_u32le(h + wav_header::offset_of_sample_rate),
            read_u16le(h + wav_header::offset_of_block_align),
            read_u32le(h + wav_header::offset_of_data_size)};
}

bool converted(std::string_view entry_name, bool utf8) {
    const std::string_view name =
        entry_name.substr(0, std::min(entry_name.find('\0'), names::max_entry_name));
    // The converted text is thrown away; only whether the conversion succeeds counts.
    std::array<char, names::max_utf8_entry_name> out;
    return utf8 && names::cp932_to_utf8(name, out.data(), out.size()).has_value();
}

result where_written(std::string_view output_name) {
    return names::stays_in_working_directory(output_name) ? result::done : result::leaves_folder;
}

result expected_line(result decoded, std::string_view output_name) {
    // The order decides which reason is given: a failed decode comes before any fault of the name,
    // and leaving the folder before a part that is too long.
    if (decoded != result::done) {
        return decoded;
    }
    if (where_written(output_name) != result::done) {
        return result::leaves_folder;
    }
    std::size_t component = 0;
    for (const char c : output_name) {
        // Counts the bytes of the current part and starts again at each separator: "ab/cd.wav"
        // counts 1, 2, 0, then 1 to 6. A part of exactly max_component bytes passes.
        component = names::is_path_separator(c) ? 0 : component + 1;
        if (component > names::max_component) {
            return result::name_too_long;
        }
    }
    return result::done;
}

namespace {

// Appends code point `c` as UTF-8.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The lower case of the letters that have one in code page 932's
// repertoire, as Windows finds names: ASCII, Latin-1, Greek, Cyrillic, the
// Roman numerals and the full-width Latin letters.
char32_t lower(char32_t c) {
    const auto in = [c](char32_t from, char32_t to) { return c >= from && c <= to; };
    // U+00D7 is the multiplication sign; adding 0x20 would make it equal to the division sign,
    // U+00F7. U+03A2 is an unassigned gap among the Greek capitals.
    if (in('A', 'Z') || (in(0xC0, 0xDE) && c != 0xD7) || (in(0x391, 0x3A9) && c != 0x3A2) ||
        in(0x410, 0x42F) || in(0xFF21, 0xFF3A)) {
        return c + 0x20;
    }
    // These Cyrillic capitals lie 0x50 below their small forms: U+0401 becomes U+0451.
    if (in(0x400, 0x40F)) {
        return c + 0x50;
    }
    if (in(0x2160, 0x216F)) {
        return c + 0x10;
    }
    return c;
}

// The key under which Windows finds the file at `path` (well-formed UTF-8):
// every letter in lower case.
std::string windows_key(std::string_view path) {
    std::string key;
    key.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto b = static_cast<unsigned char>(path[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (n > path.size() - i) {
            key += path.substr(i);  // cannot be: saved paths are well-formed
            break;
        }
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E3
        // 82 A2 gives 0x3, then 0xC2, then U+30A2.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (std::size_t k = 1; k < n; ++k) {
            c = c << 6 | (static_cast<unsigned char>(path[i + k]) & 0x3F);
        }
        append_utf8(key, lower(c));
        i += n;
    }
    return key;
}

// `path` with " (n)" before the extension of its last component.
std::string with_suffix(std::string_view path, unsigned n) {
    const std::size_t leaf = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
    std::size_t dot = path.rfind('.');
    // A dot in a directory name or at the start of the leaf begins no extension: "bgm/a.wav"
    // becomes "bgm/a (2).wav", but "a.b/c" becomes "a.b/c (2)" and ".wav" becomes ".wav (2)".
    dot = dot == std::string_view::npos || dot <= leaf ? path.size() : dot;
    std::string out(path.substr(0, dot));
    out += " (" + std::to_string(n) + ")";
    out += path.substr(dot);
    return out;
}

std::size_t leaf_length(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path.size() : path.size() - slash - 1;
}

// What a written file's own name gives it in a save.
result own_save(const names::saved_name& saved) {
    switch (saved.refusal) {
        case names::portable_refusal::component_too_long:
            return result::name_too_long;
        case names::portable_refusal::leaves_folder:
            return result::windows_outside;
        case names::portable_refusal::none:
        // A device name is no refusal here: like a plain name, it counts as renamed if its saved
        // form differs.
        case names::portable_refusal::device_name:
            break;
    }
    return saved.changed ? result::renamed : result::done;
}

}  // namespace

void save_plan::add(result line, std::string_view output_name, bool stored_bytes) {
    row r;
    r.line = line;
    // The index this row is about to get: until finish runs, each row counts as the holder of its
    // own file.
    r.winner = rows_.size();
    if (line == result::done) {
        r.key = names::same_file_key(output_name);
        r.saved = names::saved_form(output_name, stored_bytes);
        r.save = own_save(r.saved);
        // Provisional, since clashes with other rows are not yet known; finish works the path out
        // again.
        r.path = r.save == result::done || r.save == result::renamed ? r.saved.path : "";
    }
    rows_.push_back(std::move(r));
}

void save_plan::finish() {
    // Of the rows that write one file, the last holds it.
    std::vector<std::size_t> written;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].line == result::done) {
            written.push_back(i);
        }
    }
    // Stability keeps rows with equal keys in the order they were added, so the last of a run is
    // the latest entry.
    std::stable_sort(written.begin(), written.end(),
                     [this](std::size_t a, std::size_t b) { return rows_[a].key < rows_[b].key; });
    // Walks backwards so that the next row's winner is already settled. If rows 0, 2 and 5 share a
    // key, 5 wins, 2 copies 5 from it, and 0 copies 5 from 2.
    for (std::size_t i = written.size(); i-- > 0;) {
        const bool last =
            i + 1 == written.size() || rows_[written[i + 1]].key != rows_[written[i]].key;
        rows_[written[i]].winner = last ? written[i] : rows_[written[i + 1]].winner;
    }

    // Names that need no change keep them, the first of several that Windows
    // takes for one; the others then get theirs in directory order.
    std::set<std::string> taken;
    std::map<std::string, unsigned> next_suffix;
    std::vector<std::size_t> later;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        row& r = rows_[i];
        if (r.line != result::done || r.winner != i) {
            continue;
        }
        // Starts again from the row's own name, so finish can be run once more after further rows
        // were added.
        r.save = own_save(r.saved);
        r.path.clear();
        if (r.save != result::done && r.save != result::renamed) {
            continue;
        }
        // The test for a change comes first, so a changed name claims nothing in this pass and
        // cannot push out a name that could be kept.
        if (!r.saved.changed && taken.insert(windows_key(r.saved.path)).second) {
            r.save = result::done;
            r.path = r.saved.path;
        } else {
            later.push_back(i);
        }
    }
    for (const std::size_t i : later) {
        row& r = rows_[i];
        r.save = result::renamed;
        // A changed form may still be free. An unchanged name is here because its key was taken,
        // so it goes straight to a number.
        if (r.saved.changed && taken.insert(windows_key(r.saved.path)).second) {
            r.path = r.saved.path;
            continue;
        }
        // A memo per name, so that many names Windows takes for one cost
        // one try each.
        unsigned& n = next_suffix.try_emplace(windows_key(r.saved.path), 2).first->second;
        // `n` refers into the map, so each step is remembered for the next row with this key. With
        // "a.wav" kept, "A.wav" becomes "A (2).wav", and "a.WAV" then starts at 3.
        for (;; ++n) {
            std::string candidate = with_suffix(r.saved.path, n);
            // A larger number never makes the name shorter, so no later candidate could fit
            // either. The path stays empty.
            if (leaf_length(candidate) > names::max_component) {
                r.save = result::name_too_long;
                break;
            }
            if (taken.insert(windows_key(candidate)).second) {
                r.path = std::move(candidate);
                // The break skips the loop's own increment, so the number just used is stepped
                // over here.
                ++n;
                break;
            }
        }
    }
    // Comes last because a row that lost its file copies the final outcome of its winner:
    // superseded with the winner's path if that is saved, otherwise the winner's refusal and no
    // path.
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        row& r = rows_[i];
        if (r.line == result::done && r.winner != i) {
            const row& w = rows_[r.winner];
            const bool saved = w.save == result::done || w.save == result::renamed;
            r.save = saved ? result::superseded : w.save;
            r.path = saved ? w.path : std::string();
        }
    }
}

}  // namespace tavrel::extraction
