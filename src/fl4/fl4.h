// The FL4.0 archive format: its layout, the one header check, the one walk
// over directory records, the one reader of an entry's bytes, the reader of a
// whole archive's layout for rebuilding, the archive writer, and the rebuild
// of a game's archive with some entries replaced (which tavrel-pack and the
// web page share). Archives are read through a byte source (bytes in memory
// here; files through fl4_file.h) and written to a byte sink; nothing here
// prints or opens a file.
//
// How it fails: every step that can fail returns a verdict enum naming what it
// found (header_verdict, entry_verdict, layout_verdict, write_failure) and the
// numbers that go with it, or false where the only failure is the end of the
// walk. It has no words: the module that speaks to the user has them (tavrel's
// console texts; putback's reasons for tavrel-pack and the page). Archives'
// memory is taken through list (list.h) or the caller's buffer source, and a
// refusal is a verdict; nothing here throws.
//
// All integers are little-endian and packed:
//   header (28 bytes) | entries' bytes | footer (3072 bytes) | directory
// fl4_header, 28 bytes at position 0:
//   0  6 bytes  magic "FL4.0\0"
//   6  2 bytes  unused
//   8  u16      data_base      added to every entry's offset
//  10  u32      footer_size    at least 3072
//  14  u32      footer_offset  the directory starts 3072 bytes after it
//  18  u32      file_count     at least 1
//  22  6 bytes  unused
// fl4_dir_entry, 9 + name_length bytes, back to back after the footer:
//   0  u32  offset (from data_base) | 4  u32  size | 8  u8  name_length
//   9  name_length bytes of name, no terminator
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fl4/list.h"
#include "sound/sound_entry.h"

namespace tavrel::fl4 {

inline constexpr std::size_t header_size = 28;
inline constexpr std::uint8_t magic[6] = {'F', 'L', '4', '.', '0', 0};
inline constexpr std::size_t offset_of_data_base = 8;
inline constexpr std::size_t offset_of_footer_size = 10;
inline constexpr std::size_t offset_of_footer_offset = 14;
inline constexpr std::size_t offset_of_file_count = 18;
inline constexpr std::uint32_t footer_size = 3072;

inline constexpr std::size_t record_head_size = 9;
inline constexpr std::size_t offset_of_entry_offset = 0;
inline constexpr std::size_t offset_of_entry_size = 4;
inline constexpr std::size_t offset_of_name_length = 8;
inline constexpr std::size_t max_name_length = 255;

// Positions the format reaches: 0 to 2^31 - 1. A written archive stays below.
inline constexpr std::uint64_t max_archive_size = std::uint64_t{1} << 31;

// Where an archive's bytes come from. Positions are 64-bit throughout, so
// archives above 2 GiB work and no sum wraps.
class byte_source {
  public:
    virtual ~byte_source() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `count` bytes at `pos`; false when any of them lies past
    // the end or the read fails.
    virtual bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const = 0;
};

// Bytes already in memory (the web page's slices, fuzzers, tests).
class memory_source final : public byte_source {
  public:
    memory_source(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override;

  private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// The header as read, its fields taken out.
struct fl4_header {
    std::array<std::uint8_t, header_size> bytes{};
    std::uint16_t data_base = 0;
    std::uint32_t footer_size = 0;
    std::uint32_t footer_offset = 0;
    std::uint32_t file_count = 0;
};

// What the header check found, in the order the checks run: an archive
// shorter than its header, or with another magic, is no FL4.0 archive; then
// a file_count of 0; then a footer_size below 3072.
enum class header_verdict { accepted, not_fl4, no_files, bad_footer };

header_verdict check_header(const byte_source& archive, fl4_header& header);

// One directory record. The name ends at its first zero byte, if it has one;
// the record's length counts every name byte.
struct fl4_dir_entry {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint8_t name_length = 0;
    std::array<char, max_name_length> name_bytes{};

    std::string_view stored_name() const { return {name_bytes.data(), name_length}; }
    std::string_view name() const {
        const std::string_view all = stored_name();
        return all.substr(0, all.find('\0'));
    }
    std::uint64_t record_length() const { return record_head_size + name_length; }
};

// Where the first record lies: 3072 bytes after the footer's start.
inline std::uint64_t first_record(const fl4_header& h) {
    return std::uint64_t{h.footer_offset} + footer_size;
}

// Where an entry's bytes lie in the archive.
inline std::uint64_t entry_position(const fl4_header& h, const fl4_dir_entry& e) {
    return std::uint64_t{e.offset} + h.data_base;
}

// True when the entry's bytes lie wholly inside the archive; an entry outside
// is not decodable, and refusing it first keeps a huge size from becoming a
// huge allocation.
bool entry_inside(const byte_source& archive, const fl4_header& h, const fl4_dir_entry& e);

// The walk over the directory: the records one after another from the first,
// file_count of them at most. The first record that does not lie wholly
// inside the archive ends it, and so does a read that fails. A default walk
// has no records. It refers to `archive`, which must outlive it.
class directory_walk {
  public:
    directory_walk() = default;
    directory_walk(const byte_source& archive, const fl4_header& header)
        : archive_(&archive), count_(header.file_count), cursor_(first_record(header)) {}

    // The next record into `record`; false at the end of the walk, with
    // `record` unspecified.
    bool next(fl4_dir_entry& record);
    // How many records next() gave.
    std::uint32_t records_read() const { return read_; }
    // True when the walk gave all file_count records.
    bool complete() const { return read_ == count_; }
    // Where the next record would start: past the directory once complete().
    std::uint64_t position() const { return cursor_; }

  private:
    const byte_source* archive_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint64_t cursor_ = 0;
    std::uint32_t read_ = 0;
};

// What reading an entry's bytes found, checked in this order: its bytes lie
// (partly) outside the archive; the buffer source refused a buffer of its
// size; the read failed.
enum class entry_verdict { read, outside, no_memory, cannot_read };

// An entry's bytes, in a buffer from the buffer source the caller gives (the
// heap when null), released with it or by release().
class entry_buffer {
  public:
    explicit entry_buffer(const buffer_source* from = nullptr) : from_(from) {}
    entry_buffer(const entry_buffer&) = delete;
    entry_buffer& operator=(const entry_buffer&) = delete;
    ~entry_buffer() { release(); }

    const std::uint8_t* data() const { return data_; }
    std::uint32_t size() const { return size_; }
    void release();

  private:
    friend entry_verdict read_entry(const byte_source&, const fl4_header&, const fl4_dir_entry&,
                                    entry_buffer&);
    const buffer_source* from_;
    std::uint8_t* data_ = nullptr;
    std::uint32_t size_ = 0;
};

// Reads the bytes of `record` into `into`, whose old bytes are released
// first. On any verdict but read, `into` holds no buffer. The entry is
// checked to lie inside the archive before any buffer is asked for, so a
// huge stated size costs nothing.
entry_verdict read_entry(const byte_source& archive, const fl4_header& header,
                         const fl4_dir_entry& record, entry_buffer& into);

// A whole archive as a rebuild needs it: every byte that is not an entry's.
struct archive_layout {
    fl4_header header;
    list<std::uint8_t> before_data;  // from byte 28 up to data_base
    std::array<std::uint8_t, footer_size> footer{};
    list<fl4_dir_entry> records;             // file_count of them
    std::uint64_t after_directory_at = 0;    // the bytes after the directory,
    std::uint64_t after_directory_size = 0;  // to the end of the file
};

enum class layout_verdict {
    accepted,
    not_fl4,
    no_files,
    bad_footer,
    footer_outside,       // the footer lies past the end of the file
    directory_truncated,  // a record lies past the end (bad_record says which)
    out_of_memory,        // the records do not fit in memory
};

// Reads the layout, checking the header as tavrel does and that every
// directory record lies inside the file. `bad_record` is the 0-based number of
// the first record that does not. Allocates nothing that the file's size does
// not bound.
layout_verdict read_layout(const byte_source& archive, archive_layout& layout,
                           std::uint32_t& bad_record);

enum class write_failure {
    none,
    too_large,      // an entry or the archive would pass 2 GiB
    cannot_read,    // a kept entry's bytes could not be read
    cannot_write,   // the sink refused (errno says why, for a file)
    out_of_memory,  // the directory, or a rebuild's plan of shared bytes, could not grow
    stopped,        // a rebuild's entry_supplier gave no bytes
};

// Where a written archive goes.
class byte_sink {
  public:
    virtual ~byte_sink() = default;
    virtual bool write(const std::uint8_t* data, std::size_t count) = 0;
    // Overwrites bytes already written, from `pos` on.
    virtual bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) = 0;
    // Appends the `count` bytes of `from` at `pos`: read and written a
    // stretch of at most 1 MiB at a time, unless the sink keeps them as a
    // range of `from` to be read when the archive is put together
    // (piece_list). none, cannot_read, cannot_write or out_of_memory.
    virtual write_failure copy(const byte_source& from, std::uint64_t pos, std::uint64_t count);
    // Appends record `record`'s `count` new bytes that its supplier keeps
    // elsewhere (entry_supplier::kept_elsewhere): only a sink that puts the
    // archive together later takes them; this one refuses.
    virtual bool write_kept(std::size_t record, std::uint64_t count);
};

// Bytes in memory; false instead of an exception when memory runs out.
class memory_sink final : public byte_sink {
  public:
    bool write(const std::uint8_t* data, std::size_t count) override;
    bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) override;
    const list<std::uint8_t>& bytes() const { return bytes_; }

  private:
    list<std::uint8_t> bytes_;
};

// An archive as pieces, put together once it is complete (the page makes
// one Blob of them): bytes written here (the header, the directory), ranges
// of one source that are not read (the entries a rebuild keeps, the bytes
// after the directory), and records whose new bytes their supplier keeps.
// Ranges of any other source are read and kept as bytes. write_at reaches
// only bytes written here. false, or out_of_memory, when memory runs out.
class piece_list final : public byte_sink {
  public:
    enum class kind {
        bytes,  // `size` bytes at `at` of bytes()
        range,  // `size` bytes at position `at` of the source
        kept,   // record `at`'s `size` new bytes, kept by its supplier
    };
    struct piece {
        kind what;
        std::uint64_t at;
        std::uint64_t size;
    };

    explicit piece_list(const byte_source& ranges_of) : source_(ranges_of) {}
    bool write(const std::uint8_t* data, std::size_t count) override;
    bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) override;
    write_failure copy(const byte_source& from, std::uint64_t pos, std::uint64_t count) override;
    bool write_kept(std::size_t record, std::uint64_t count) override;

    const list<piece>& pieces() const { return pieces_; }
    const list<std::uint8_t>& bytes() const { return bytes_; }

  private:
    bool add(kind what, std::uint64_t at, std::uint64_t size);

    const byte_source& source_;
    list<piece> pieces_;
    list<std::uint8_t> bytes_;
};

// The header of a new archive: footer_size 3072, data_base 28, the unused
// bytes zero. footer_offset and file_count are filled in by the writer.
std::array<std::uint8_t, header_size> new_header();

// Writes an archive front to back: the bytes between header and data_base,
// the entries, the footer, the directory and the bytes after it, and at last
// the header, when footer_offset is known.
class archive_writer {
  public:
    // `before` holds the bytes that follow the header up to data_base.
    archive_writer(byte_sink& out, const std::array<std::uint8_t, header_size>& header,
                   const list<std::uint8_t>& before);

    // Each returns false on failure, with failure() saying which. `name` is
    // the record's every name byte (at most 255).
    bool add(std::string_view name, const std::uint8_t* data, std::size_t size);
    bool copy(std::string_view name, const byte_source& from, std::uint64_t position,
              std::uint32_t size);
    // Where the next entry's bytes go.
    std::uint64_t position() const { return position_; }
    // Copies the `block_size` bytes of `from` at `block_at` once, at
    // position(), with a record for the `size` of them that start `into`
    // bytes in (into + size <= block_size): records that share bytes share
    // one copy.
    bool copy_block(std::string_view name, const byte_source& from, std::uint64_t block_at,
                    std::uint64_t block_size, std::uint64_t into, std::uint32_t size);
    // A record for `size` bytes written before at archive position `at`
    // (from data_base to position()).
    bool add_written(std::string_view name, std::uint64_t at, std::uint32_t size);
    // A record of `size` bytes that the sink takes from where record
    // `record`'s supplier keeps them (byte_sink::write_kept).
    bool add_kept(std::string_view name, std::size_t record, std::uint64_t size);
    // A record whose bytes lie outside the archive, as its game's did: tavrel
    // lists it and finds it not decodable, as before.
    // Its offset is kept where that still lies outside the rebuilt archive.
    bool add_outside(std::string_view name, std::uint32_t offset, std::uint32_t size);
    // Then the footer, the directory and `after_size` bytes of `after` from
    // `after_at` (the bytes a game archive holds after its directory).
    bool finish(const std::array<std::uint8_t, footer_size>& footer,
                const byte_source* after = nullptr, std::uint64_t after_at = 0,
                std::uint64_t after_size = 0);
    write_failure failure() const { return failure_; }

  private:
    bool begin_entry(std::string_view name, std::uint64_t offset, std::uint64_t size,
                     std::uint64_t bytes_here);
    bool put(const std::uint8_t* data, std::size_t size);
    bool put_from(const byte_source& from, std::uint64_t position, std::uint64_t size);

    byte_sink& out_;
    std::array<std::uint8_t, header_size> header_;
    std::uint16_t data_base_;
    std::uint64_t position_ = 0;
    std::uint32_t count_ = 0;
    list<std::uint8_t> directory_;
    list<std::size_t> outside_records_;  // where in directory_ their heads start
    write_failure failure_ = write_failure::none;
};

// The entries a rebuild gives new bytes.
class entry_supplier {
  public:
    virtual ~entry_supplier() = default;
    virtual bool replaces(std::size_t record) const = 0;
    // Record `record`'s new bytes, valid until the next call; false stops the
    // rebuild (the supplier says why).
    virtual bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) = 0;
    // The size of record `record`'s new bytes when the supplier keeps them
    // elsewhere, for the sink to take from there (byte_sink::write_kept); the
    // rebuild then asks no bytes_of. Nothing by default: they are in memory.
    virtual std::optional<std::uint64_t> kept_elsewhere(std::size_t) const { return std::nullopt; }
};

// Writes `game` (read by read_layout into `layout`) again to `out`, byte for
// byte but for the entries replaced: the header's every other field, the
// bytes from the header up to data_base, the footer and the bytes after the
// directory as they were; the entries in directory order and back to back,
// each with its record's every name byte. Kept records that share bytes
// share them again: the bytes of kept records whose ranges overlap are
// copied once, as one block where the first of them comes, and each such
// record points at its place in it (ranges that only touch stay apart); a
// replaced record gets its new bytes, whoever shared its old ones. So the
// entries take the bytes the kept records cover, once, plus the
// replacements. A record whose bytes lie outside `game` stays outside, so
// tavrel still finds it not decodable.
write_failure rebuild(const byte_source& game, const archive_layout& layout, entry_supplier& supply,
                      byte_sink& out);

}  // namespace tavrel::fl4
