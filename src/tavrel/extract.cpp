#include "tavrel/extract.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "names/console_texts.h"
#include "names/names.h"

namespace tavrel {

namespace {

// The WAV file of an entry as it is decoded: the header, then each stretch of
// samples the decoder reports, written while it is still in the cache. After
// a failed write nothing more is tried.
struct wav_stream {
    const sound_entry* entry;
    platform::output_file* out;
    bool header_written = false;
    bool failed = false;

    static void take(void* context, std::int16_t* samples, std::uint32_t size_bytes) {
        static_cast<wav_stream*>(context)->write(samples, size_bytes);
    }

    void write(std::int16_t* samples, std::uint32_t size_bytes) {
        if (!write_header() || failed) {
            return;
        }
        pcm_to_little_endian(samples, size_bytes);
        if (std::fwrite(samples, 1, size_bytes, out->stream()) != size_bytes) {
            failed = true;
            return;
        }
        // A file that replaces another is flushed before the rename: its
        // bytes start for the disk now, while the next stretch is decoded.
        out->start_writeback();
    }

    // The header is due before the first samples, and also when there are none.
    bool write_header() {
        if (!header_written && !failed) {
            header_written = true;
            if (std::fwrite(entry->header.bytes.data(), 1, wav_header::size, out->stream()) !=
                wav_header::size) {
                failed = true;
            }
        }
        return !failed;
    }
};

// One directory entry: prints its line's end, one of its traces.
void extract_entry(const fl4::byte_source& archive, const fl4::fl4_header& header,
                   const fl4::fl4_dir_entry& record, bool utf8_names, const console_out& console,
                   platform::folder_sync& folders) {
    // Large buffers in pages of their own, from the platform. A refused one
    // skips the entry and leaves its line open.
    static constexpr buffer_source buffers{platform::allocate_large_buffer,
                                           platform::release_large_buffer};
    fl4::entry_buffer input(&buffers);
    switch (fl4::read_entry(archive, header, record, input)) {
        case fl4::entry_verdict::read:
            break;
        case fl4::entry_verdict::no_memory:
            return;
        case fl4::entry_verdict::outside:
        case fl4::entry_verdict::cannot_read:
            print_text(console, {text::cannot_decode});
            return;
    }
    sound_entry entry{};
    entry.buffers = &buffers;
    entry.input = input.data();
    entry.input_size = input.size();
    // The file is opened first so that the samples go out as they are
    // decoded. Where it cannot be, the entry is still decoded: its line says
    // whether it was a sound. Nothing old can be lost where no file stood, so
    // only a replacement is flushed to disk before the rename. A link under
    // the name is replaced by the file, never written through.
    const names::file_name name = names::output_name(record.name(), utf8_names);
    platform::output_file out;
    const bool opened = names::stays_in_working_directory(name.c_str()) &&
                        out.open(name.c_str(), platform::output_file::durability::when_replacing,
                                 platform::output_file::links::replace);
    wav_stream stream{&entry, &out};
    const pcm_sink sink{wav_stream::take, &stream};
    if (decode_entry(&entry, opened ? &sink : nullptr)) {
        // A failed write is abandoned with `out`.
        const bool written = opened && stream.write_header() && out.commit(&folders);
        release_pcm(&entry);
        print_text(console, {written ? text::entry_done : text::cannot_write});
    } else {
        // Stretches of a sound refused late go with the temporary file.
        out.abandon();
        print_text(console, {text::cannot_decode});
    }
}

}  // namespace

void extract_archive(const fl4::byte_source& archive, const char* archive_path,
                     const console_out& console, bool utf8_names) {
    const std::string_view path = archive_path;
    fl4::fl4_header header;
    switch (fl4::check_header(archive, header)) {
        case fl4::header_verdict::accepted:
            break;
        case fl4::header_verdict::not_fl4:
            print_text(console, {text::not_fl4_prefix, typed(path), text::not_fl4_suffix});
            return;
        case fl4::header_verdict::no_files:
            print_text(console, {text::no_files});
            return;
        case fl4::header_verdict::bad_footer:
            print_text(console, {text::bad_footer_prefix, signed_decimal(header.footer_size).view(),
                                 text::bad_footer_suffix});
            return;
    }
    print_text(console, {typed(path), text::file_count_separator,
                         signed_decimal(header.file_count).view(), text::file_count_suffix});

    // New names in a folder reach the disk before the walk ends.
    platform::folder_sync folders;
    // A record that does not lie wholly inside the archive ends the walk.
    fl4::directory_walk walk(archive, header);
    for (fl4::fl4_dir_entry record; walk.next(record);) {
        print_text(console, {text::entry_indent, entry_name(record.name()), text::entry_offset,
                             hex8(record.offset).view(), text::entry_size,
                             signed_decimal(record.size).view()});
        extract_entry(archive, header, record, utf8_names, console, folders);
    }
    folders.finish();
    print_text(console, {text::finished});
}

}  // namespace tavrel
