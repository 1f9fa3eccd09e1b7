#include "tavrel/extract.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "extraction/extraction.h"
#include "names/console_texts.h"
#include "names/names.h"

namespace tavrel {

namespace {

// The WAV file's bytes into the output file as they are decoded, each
// stretch while it is still in the cache.
class file_sink final : public extraction::wav_sink {
  public:
    explicit file_sink(platform::output_file& out) : out_(out) {}
    bool write(const std::uint8_t* bytes, std::size_t count) override {
        if (std::fwrite(bytes, 1, count, out_.stream()) != count) {
            return false;
        }
        // A file that replaces another is flushed before the rename: the
        // bytes of each stretch start for the disk now, while the next one
        // is decoded (the header goes with the first).
        if (header_written_) {
            out_.start_writeback();
        }
        header_written_ = true;
        return true;
    }

  private:
    platform::output_file& out_;
    bool header_written_ = false;
};

// One directory entry: what became of it, which ends its line.
extraction::result extract_entry(const fl4::byte_source& archive, const fl4::fl4_header& header,
                                 const fl4::fl4_dir_entry& record, bool utf8_names,
                                 const std::optional<platform::file_identity>& archive_identity,
                                 platform::folder_sync& folders) {
    using extraction::result;
    // Large buffers in pages of their own, from the platform. A refused one
    // skips the entry and leaves its line open.
    static constexpr buffer_source buffers{platform::allocate_large_buffer,
                                           platform::release_large_buffer};
    fl4::entry_buffer input(&buffers);
    if (const result read = extraction::read(archive, header, record, input);
        read != result::done) {
        return read;
    }
    // The file is opened first so that the samples go out as they are
    // decoded. Where it cannot be, the entry is still decoded: its line says
    // whether it was a sound. Nothing old can be lost where no file stood, so
    // only a replacement is flushed to disk before the rename. A link under
    // the name is replaced by the file, never written through; the archive
    // being read is never replaced, by whatever name or link it is reached.
    const names::file_name name = names::output_name(record.name(), utf8_names);
    result file = extraction::where_written(name.view());
    if (file == result::done && archive_identity &&
        platform::identity_of(name.c_str()) == archive_identity) {
        file = result::is_the_archive;
    }
    platform::output_file out;
    if (file == result::done &&
        !out.open(name.c_str(), platform::output_file::durability::when_replacing,
                  platform::output_file::links::replace)) {
        file = result::cannot_write;
    }
    file_sink sink(out);
    sound_entry entry{};
    bool wrote = false;
    const result decoded = extraction::decode(input.data(), input.size(), &buffers, entry,
                                              file == result::done ? &sink : nullptr, &wrote);
    if (decoded != result::done) {
        // Stretches of a sound refused late go with the temporary file.
        out.abandon();
        return decoded;
    }
    // A failed write is abandoned with `out`.
    if (file == result::done && !(wrote && out.commit(&folders))) {
        file = result::cannot_write;
    }
    release_pcm(&entry);
    return file;
}

void print_header_line(const console_out& console, const extraction::header_line& line,
                       std::string_view path) {
    print_text(console, {line.lead, typed(line.path ? path : ""), line.middle,
                         line.number ? line.number->view() : "", line.tail});
}

}  // namespace

void extract_archive(const fl4::byte_source& archive, const char* archive_path,
                     const console_out& console, bool utf8_names,
                     std::optional<platform::file_identity> archive_identity) {
    const std::string_view path = archive_path;
    fl4::fl4_header header;
    const fl4::header_verdict verdict = fl4::check_header(archive, header);
    print_header_line(console, extraction::line_of(verdict, header), path);
    if (verdict != fl4::header_verdict::accepted) {
        return;
    }

    // New names in a folder reach the disk before the walk ends.
    platform::folder_sync folders;
    // A record that does not lie wholly inside the archive ends the walk.
    fl4::directory_walk walk(archive, header);
    for (fl4::fl4_dir_entry record; walk.next(record);) {
        print_text(console, {text::entry_indent, entry_name(record.name()), text::entry_offset,
                             extraction::hex8(record.offset).view(), text::entry_size,
                             extraction::signed_decimal(record.size).view()});
        const extraction::result r =
            extract_entry(archive, header, record, utf8_names, archive_identity, folders);
        if (const std::string_view end = extraction::ending_text(extraction::ending_of(r));
            !end.empty()) {
            print_text(console, {end});
        }
    }
    folders.finish();
    print_text(console, {extraction::closing_text(verdict)});
}

}  // namespace tavrel
