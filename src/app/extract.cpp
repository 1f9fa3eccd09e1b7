#include "app/extract.h"

#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "app/console.h"
#include "app/console_texts.h"
#include "app/fl4.h"
#include "app/output_file.h"
#include "app/platform.h"
#include "sound/bytes.h"
#include "sound/decode.h"

namespace tavrel {

namespace {

// One directory entry: prints its line and leaves one of its traces.
void extract_entry(std::FILE* archive, std::uint64_t archive_bytes, std::uint64_t position,
                   std::uint32_t size, std::string_view name, bool utf8_file_name,
                   const console_out& console) {
    // An entry that does not lie wholly inside the archive is not decodable;
    // refusing it here keeps a huge size from becoming a huge allocation.
    if (position > archive_bytes || size > archive_bytes - position) {
        print_text(console, {text::cannot_decode});
        return;
    }
    // A zero-size request gives a valid buffer; a refused one skips the entry
    // and leaves its line open.
    std::uint8_t* input = new (std::nothrow) std::uint8_t[size];
    if (input == nullptr) {
        return;
    }
    sound_entry entry{};
    entry.input = input;
    entry.input_size = size;
    if (fl4::read_at(archive, position, input, size) && decode_entry(&entry)) {
        // A name that is no code page 932 text keeps its bytes.
        std::array<char, 3 * fl4::max_name_length> utf8;
        std::size_t length = 0;
        const bool converted =
            utf8_file_name && platform::cp932_to_utf8(name, utf8.data(), utf8.size(), length);
        const bool written = write_wav_file(
            output_name(converted ? std::string_view(utf8.data(), length) : name), entry);
        release_pcm(&entry);
        print_text(console, {written ? text::entry_done : text::cannot_write});
    } else {
        print_text(console, {text::cannot_decode});
    }
    delete[] input;
}

}  // namespace

std::optional<archive_file> open_archive(const char* path) {
    if (!platform::may_be_archive(path)) {
        return std::nullopt;
    }
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    // Unbuffered: an entry's bytes come in one read straight into its buffer,
    // and no block past the entry is read only to be dropped at the next seek.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::optional<std::uint64_t> size;
    if (platform::is_disk_file(f)) {
        size = platform::seek_to_end(f);
    }
    // Opening a directory for reading succeeds on some systems; reading fails.
    if (size && platform::seek_to(f, 0)) {
        const int first = std::fgetc(f);
        const bool readable = first != EOF || !std::ferror(f);
        std::clearerr(f);
        if (readable && platform::seek_to(f, 0)) {
            return archive_file{f, *size};
        }
    }
    std::fclose(f);
    return std::nullopt;
}

void extract_archive(const archive_file& file, const char* archive_path, std::FILE* console_stream,
                     bool utf8_locale) {
    const bool terminal = platform::is_terminal(console_stream);
    const console_out console{console_stream, terminal, utf8_locale && terminal};
    const std::string_view path = archive_path;
    std::FILE* const archive = file.stream;
    const std::uint64_t archive_bytes = file.size;

    std::array<std::uint8_t, fl4::header_size> head{};
    if (archive_bytes < fl4::header_size || !fl4::read_at(archive, 0, head.data(), head.size()) ||
        std::memcmp(head.data(), fl4::magic, sizeof fl4::magic) != 0) {
        print_text(console, {text::not_fl4_prefix, typed(path), text::not_fl4_suffix});
        return;
    }
    const std::uint16_t data_base = read_u16le(&head[fl4::offset_of_data_base]);
    const std::uint32_t footer_size = read_u32le(&head[fl4::offset_of_footer_size]);
    const std::uint32_t footer_offset = read_u32le(&head[fl4::offset_of_footer_offset]);
    const std::uint32_t file_count = read_u32le(&head[fl4::offset_of_file_count]);
    if (file_count == 0) {
        print_text(console, {text::no_files});
        return;
    }
    if (footer_size < fl4::footer_size) {
        print_text(console, {text::bad_footer_prefix, signed_decimal(footer_size).view(),
                             text::bad_footer_suffix});
        return;
    }
    print_text(console, {typed(path), text::file_count_separator, signed_decimal(file_count).view(),
                         text::file_count_suffix});

    std::uint64_t cursor = std::uint64_t{footer_offset} + fl4::footer_size;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        // A record that does not lie wholly inside the archive ends the walk.
        std::array<std::uint8_t, fl4::record_head_size + fl4::max_name_length> record;
        if (cursor > archive_bytes || archive_bytes - cursor < fl4::record_head_size ||
            !fl4::read_at(archive, cursor, record.data(), fl4::record_head_size)) {
            break;
        }
        const std::size_t name_length = record[fl4::offset_of_name_length];
        if (archive_bytes - cursor < fl4::record_head_size + name_length ||
            std::fread(&record[fl4::record_head_size], 1, name_length, archive) != name_length) {
            break;
        }
        cursor += fl4::record_head_size + name_length;

        const std::uint32_t offset = read_u32le(&record[fl4::offset_of_entry_offset]);
        const std::uint32_t size = read_u32le(&record[fl4::offset_of_entry_size]);
        // The name ends at its first zero byte, if it has one.
        std::string_view name(reinterpret_cast<const char*>(&record[fl4::record_head_size]),
                              name_length);
        name = name.substr(0, name.find('\0'));

        print_text(console, {text::entry_indent, entry_name(name), text::entry_offset,
                             hex8(offset).view(), text::entry_size, signed_decimal(size).view()});
        extract_entry(archive, archive_bytes, std::uint64_t{offset} + data_base, size, name,
                      utf8_locale, console);
    }
    print_text(console, {text::finished});
}

}  // namespace tavrel
