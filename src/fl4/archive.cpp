// Reading and writing FL4.0 archives (layout in fl4.h).
#include <algorithm>
#include <cstring>

#include "fl4/fl4.h"
#include "sound/bytes.h"

namespace tavrel::fl4 {

// Compares by subtraction, since `pos + count` could wrap. With 10 bytes held, position 8 allows a
// count of 2 and refuses 3; position 10 allows only a count of 0.
bool memory_source::read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const {
    if (pos > size_ || count > size_ - pos) {
        return false;
    }
    // An empty source may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (count != 0) {
        std::memcpy(to, data_ + pos, count);
    }
    return true;
}

// Judges the header alone: `footer_offset` is decoded but not held against the archive's size
// here, which read_layout does. On not_fl4 only `h.bytes` may have changed.
header_verdict check_header(const byte_source& archive, fl4_header& h) {
    if (!archive.read_at(0, h.bytes.data(), h.bytes.size()) ||
        std::memcmp(h.bytes.data(), magic, sizeof magic) != 0) {
        return header_verdict::not_fl4;
    }
    h.data_base = read_u16le(&h.bytes[offset_of_data_base]);
    h.footer_size = read_u32le(&h.bytes[offset_of_footer_size]);
    h.footer_offset = read_u32le(&h.bytes[offset_of_footer_offset]);
    h.file_count = read_u32le(&h.bytes[offset_of_file_count]);
    if (h.file_count == 0) {
        return header_verdict::no_files;
    }
    // A footer size above the constant is accepted, yet read_layout and finish handle just the
    // constant's number of bytes.
    if (h.footer_size < footer_size) {
        return header_verdict::bad_footer;
    }
    return header_verdict::accepted;
}

// The second test subtracts only once the first has shown that `position` is within the archive,
// so it cannot wrap. An empty entry standing exactly at the end counts as inside.
bool entry_inside(const byte_source& archive, const fl4_header& h, const fl4_dir_entry& e) {
    const std::uint64_t position = entry_position(h, e);
    return position <= archive.size() && e.size <= archive.size() - position;
}

namespace {

// Reads the record at `cursor`; false when it does not lie wholly inside the
// archive.
bool read_record(const byte_source& archive, std::uint64_t cursor, fl4_dir_entry& e) {
    // One read for the head and the longest name the record can have, cut
    // short at the archive's end: a record is one seek and one read.
    std::array<std::uint8_t, record_head_size + max_name_length> record;
    const std::uint64_t size = archive.size();
    // `cursor > size` has to come first, or `size - cursor` would wrap to a huge number and pass.
    if (cursor > size || size - cursor < record_head_size) {
        return false;
    }
    const auto available =
        static_cast<std::size_t>(std::min<std::uint64_t>(record.size(), size - cursor));
    if (!archive.read_at(cursor, record.data(), available)) {
        return false;
    }
    e.offset = read_u32le(&record[offset_of_entry_offset]);
    e.size = read_u32le(&record[offset_of_entry_size]);
    e.name_length = record[offset_of_name_length];
    // The name's length is known only after the read, so it is checked now against what was really
    // read. With 20 bytes left, a 9-byte head and a name of 11 fit; a name of 12 is refused, as
    // its last byte of `record` was never filled.
    if (record_head_size + e.name_length > available) {
        return false;
    }
    std::memcpy(e.name_bytes.data(), &record[record_head_size], e.name_length);
    return true;
}

}  // namespace

// False means no archive, every record read, or a record that cannot be read; read_layout asks
// complete() which it was. The cursor and count move only after a good read, so after a failure
// they still stand at the bad record.
bool directory_walk::next(fl4_dir_entry& record) {
    if (archive_ == nullptr || read_ == count_ || !read_record(*archive_, cursor_, record)) {
        return false;
    }
    cursor_ += record.record_length();
    ++read_;
    return true;
}

// Clearing the pointer and size keeps the same memory from being released twice. `from_` stays, as
// read_entry allocates from it again.
void entry_buffer::release() {
    release_entry_buffer(from_, data_);
    data_ = nullptr;
    size_ = 0;
}

// The old contents go first and the new ones are set last, so every verdict but `read` leaves the
// buffer empty.
entry_verdict read_entry(const byte_source& archive, const fl4_header& header,
                         const fl4_dir_entry& record, entry_buffer& into) {
    into.release();
    // Checked before allocating, so a record that names a huge size outside the archive costs no
    // memory.
    if (!entry_inside(archive, header, record)) {
        return entry_verdict::outside;
    }
    auto* data = static_cast<std::uint8_t*>(allocate_entry_buffer(into.from_, record.size));
    if (data == nullptr) {
        return entry_verdict::no_memory;
    }
    if (!archive.read_at(entry_position(header, record), data, record.size)) {
        // `into` does not own the memory yet, so it is given back here, to the same `from_` it was
        // allocated from.
        release_entry_buffer(into.from_, data);
        return entry_verdict::cannot_read;
    }
    into.data_ = data;
    into.size_ = record.size;
    return entry_verdict::read;
}

// Fills `layout` step by step, so it is complete only when the verdict is accepted; earlier
// returns leave it part filled. `bad_record` has a meaning only with directory_truncated.
layout_verdict read_layout(const byte_source& archive, archive_layout& layout,
                           std::uint32_t& bad_record) {
    bad_record = 0;
    switch (check_header(archive, layout.header)) {
        case header_verdict::accepted:
            break;
        case header_verdict::not_fl4:
            return layout_verdict::not_fl4;
        case header_verdict::no_files:
            return layout_verdict::no_files;
        case header_verdict::bad_footer:
            return layout_verdict::bad_footer;
    }
    const fl4_header& h = layout.header;
    const std::uint64_t size = archive.size();
    // Widened to 64 bits before adding: an offset near the 32-bit limit would otherwise wrap to a
    // small sum and pass.
    if (std::uint64_t{h.footer_offset} + footer_size > size) {
        return layout_verdict::footer_outside;
    }
    // The bytes up to data_base that the file holds; past its end they are
    // zero, as a reader of the rebuilt archive would find nothing else there.
    if (!layout.before_data.assign_zero(h.data_base > header_size ? h.data_base - header_size
                                                                  : 0)) {
        return layout_verdict::out_of_memory;
    }
    // check_header has read the whole header, so `size - header_size` cannot wrap. If 100 bytes
    // are due before the data and the file holds 60 past its header, 60 are read and the last 40
    // stay zero.
    const std::uint64_t present =
        std::min<std::uint64_t>(layout.before_data.size(), size - header_size);
    if (!archive.read_at(h.footer_offset, layout.footer.data(), footer_size) ||
        !archive.read_at(header_size, layout.before_data.data(),
                         static_cast<std::size_t>(present))) {
        return layout_verdict::footer_outside;
    }

    // Every record takes at least 9 bytes, so a count the file cannot hold is
    // refused at the first record past its end, before the list grows large.
    directory_walk walk(archive, h);
    layout.records.clear();
    for (fl4_dir_entry e; walk.next(e);) {
        if (!layout.records.push_back(e)) {
            return layout_verdict::out_of_memory;
        }
    }
    if (!walk.complete()) {
        // The number of records read before the failure is also the zero-based index of the one
        // that failed: after three good records it is 3.
        bad_record = walk.records_read();
        return layout_verdict::directory_truncated;
    }
    // Whatever follows the last record, up to the archive's end, is kept as a position and a size,
    // not read; rebuild copies it behind the new directory.
    layout.after_directory_at = walk.position();
    layout.after_directory_size = size - walk.position();
    return layout_verdict::accepted;
}

bool memory_sink::write(const std::uint8_t* data, std::size_t count) {
    return bytes_.append(data, count);
}

// Overwrites bytes already written and never extends the sink: a range running past the end is
// refused whole.
bool memory_sink::write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) {
    if (pos > bytes_.size() || count > bytes_.size() - pos) {
        return false;
    }
    std::copy_n(data, count, bytes_.begin() + pos);
    return true;
}

// Goes through a buffer of at most 1 MiB, so 2.5 MiB takes three passes: 1, 1 and 0.5. A failure
// midway leaves the earlier passes written. With a count of 0 the buffer is empty and the loop
// does not run.
write_failure byte_sink::copy(const byte_source& from, std::uint64_t pos, std::uint64_t count) {
    list<std::uint8_t> buffer;
    if (!buffer.assign_zero(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 20)))) {
        return write_failure::out_of_memory;
    }
    for (std::uint64_t done = 0; done < count;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count - done, buffer.size()));
        if (!from.read_at(pos + done, buffer.data(), n)) {
            return write_failure::cannot_read;
        }
        if (!write(buffer.data(), n)) {
            return write_failure::cannot_write;
        }
        done += n;
    }
    return write_failure::none;
}

// The default for a sink that cannot stand in for bytes kept elsewhere; archive_writer::add_kept
// reports it as cannot_write. piece_list overrides it.
bool byte_sink::write_kept(std::size_t, std::uint64_t) {
    return false;
}

bool piece_list::add(kind what, std::uint64_t at, std::uint64_t size) {
    // A piece that goes on from the last one of its kind joins it.
    if (!pieces_.empty()) {
        piece& last = pieces_[pieces_.size() - 1];
        // Kept pieces never join, because their `at` is a record index and not a position: record
        // 3 with size 2 followed by record 5 would satisfy 3 + 2 == 5 by chance.
        if (last.what == what && what != kind::kept && last.at + last.size == at) {
            last.size += size;
            return true;
        }
    }
    return pieces_.push_back({what, at, size});
}

bool piece_list::write(const std::uint8_t* data, std::size_t count) {
    // Taken before the append, so it is where these bytes will start in `bytes_`.
    const std::size_t at = bytes_.size();
    return count == 0 || (bytes_.append(data, count) && add(kind::bytes, at, count));
}

bool piece_list::write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) {
    // The pieces that `count` bytes from archive position `pos` fall on must
    // all be bytes written here: they are checked first, so that a write
    // refused changes nothing.
    for (const bool writing : {false, true}) {
        // `start` is the archive position of the current piece, found by adding up the sizes
        // before it. With pieces covering 0-32, 32-100 and 100-120, a write of 5 bytes at 110
        // skips the first two and lands 10 bytes into the third, at `p.at + 10` in `bytes_`.
        std::uint64_t start = 0;
        std::size_t done = 0;
        for (const piece& p : pieces_) {
            const std::uint64_t end = start + p.size;
            if (done < count && pos + done < end) {
                if (p.what != kind::bytes) {
                    return false;
                }
                const auto n = static_cast<std::size_t>(
                    std::min<std::uint64_t>(count - done, end - (pos + done)));
                if (writing) {
                    std::memcpy(bytes_.data() + p.at + (pos + done - start), data + done, n);
                }
                done += n;
            }
            start = end;
        }
        // Bytes left over mean the write runs past the last piece. The checking pass finds this,
        // so nothing has been changed yet.
        if (done != count) {
            return false;
        }
    }
    return true;
}

write_failure piece_list::copy(const byte_source& from, std::uint64_t pos, std::uint64_t count) {
    // Compared by address: only ranges of the list's own source can be noted as a position and
    // size without reading them. Bytes of another source are read and stored through write().
    if (&from != &source_) {
        return byte_sink::copy(from, pos, count);
    }
    if (pos > source_.size() || count > source_.size() - pos) {
        return write_failure::cannot_read;
    }
    // The `||` binds before the `?`, so an empty range succeeds without adding a piece.
    return count == 0 || add(kind::range, pos, count) ? write_failure::none
                                                      : write_failure::out_of_memory;
}

bool piece_list::write_kept(std::size_t record, std::uint64_t count) {
    return add(kind::kept, record, count);
}

// The footer's offset and the file count stay zero until archive_writer::finish fills them in. A
// data base equal to the header's size means that entries may start right behind it.
std::array<std::uint8_t, header_size> new_header() {
    std::array<std::uint8_t, header_size> h{};
    std::memcpy(h.data(), magic, sizeof magic);
    write_u16le(&h[offset_of_data_base], header_size);
    write_u32le(&h[offset_of_footer_size], footer_size);
    return h;
}

// A constructor returns nothing, so a failed write here stays in `failure_` and makes every later
// call return false.
archive_writer::archive_writer(byte_sink& out, const std::array<std::uint8_t, header_size>& header,
                               const list<std::uint8_t>& before_data)
    : out_(out), header_(header), data_base_(read_u16le(&header[offset_of_data_base])) {
    // The header is written last; its place is held by zero bytes until then.
    const std::array<std::uint8_t, header_size> zero{};
    put(zero.data(), zero.size());
    put(before_data.data(), before_data.size());
    // Entries start at data_base at the earliest: an offset cannot be negative.
    while (failure_ == write_failure::none && position_ < data_base_) {
        const std::size_t n = std::min<std::size_t>(zero.size(), data_base_ - position_);
        put(zero.data(), n);
    }
}

// The first failure sticks: later calls write nothing and keep its reason. A size of 0 never
// reaches the sink, so `data` may then be null, as rebuild passes it for an empty entry.
bool archive_writer::put(const std::uint8_t* data, std::size_t size) {
    if (failure_ != write_failure::none) {
        return false;
    }
    if (size != 0 && !out_.write(data, size)) {
        failure_ = write_failure::cannot_write;
        return false;
    }
    position_ += size;
    return true;
}

bool archive_writer::put_from(const byte_source& from, std::uint64_t position, std::uint64_t size) {
    if (failure_ != write_failure::none) {
        return false;
    }
    if (size != 0) {
        // Keeps the sink's own reason, so a failed read of the source is told apart from a failed
        // write.
        failure_ = out_.copy(from, position, size);
        if (failure_ != write_failure::none) {
            return false;
        }
    }
    position_ += size;
    return true;
}

// Adds the record to the directory held in memory and writes nothing to the sink; the caller
// writes the entry's bytes afterwards. `offset` counts from the data base, and `bytes_here` is
// what the caller is about to write, which differs from `size` for shared or outside entries.
bool archive_writer::begin_entry(std::string_view name, std::uint64_t offset, std::uint64_t size,
                                 std::uint64_t bytes_here) {
    if (failure_ != write_failure::none) {
        return false;
    }
    // The entry's bytes, the footer and the directory (this record included)
    // must all lie at positions the format reaches; a record kept outside
    // writes no bytes, whatever size it names.
    const std::uint64_t end =
        position_ + bytes_here + footer_size + directory_.size() + record_head_size + name.size();
    // `bytes_here` is also tested alone, because a huge value could wrap the sum in `end` to a
    // small one.
    if (bytes_here > max_archive_size || end > max_archive_size) {
        failure_ = write_failure::too_large;
        return false;
    }
    std::array<std::uint8_t, record_head_size> head;
    write_u32le(&head[offset_of_entry_offset], static_cast<std::uint32_t>(offset));
    write_u32le(&head[offset_of_entry_size], static_cast<std::uint32_t>(size));
    // The format gives the length one byte, so a name must be at most 255 bytes long.
    head[offset_of_name_length] = static_cast<std::uint8_t>(name.size());
    if (!directory_.append(head.data(), head.size()) ||
        !directory_.append(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())) {
        // The head may already be in the directory without its name; the failure set here keeps
        // finish() from ever writing that directory.
        failure_ = write_failure::out_of_memory;
        return false;
    }
    ++count_;
    return true;
}

bool archive_writer::add(std::string_view name, const std::uint8_t* data, std::size_t size) {
    // The offset is taken before put() moves the position: with the data base at 100 and the
    // position at 1000, the record says 900.
    return begin_entry(name, position_ - data_base_, size, size) && put(data, size);
}

bool archive_writer::copy(std::string_view name, const byte_source& from, std::uint64_t position,
                          std::uint32_t size) {
    return copy_block(name, from, position, size, 0, size);
}

// Writes a whole block but records only the entry lying `into` bytes inside it. With the data base
// at 100, the position at 1000 and `into` 20, the offset is 920, while the position moves on by
// all of `block_size`.
bool archive_writer::copy_block(std::string_view name, const byte_source& from,
                                std::uint64_t block_at, std::uint64_t block_size,
                                std::uint64_t into, std::uint32_t size) {
    return begin_entry(name, position_ + into - data_base_, size, block_size) &&
           put_from(from, block_at, block_size);
}

// Records an entry whose bytes are already in the output at position `at`, so none are counted or
// written and the position stays.
bool archive_writer::add_written(std::string_view name, std::uint64_t at, std::uint32_t size) {
    return begin_entry(name, at - data_base_, size, 0);
}

bool archive_writer::add_kept(std::string_view name, std::size_t record, std::uint64_t size) {
    if (!begin_entry(name, position_ - data_base_, size, size)) {
        return false;
    }
    if (size != 0 && !out_.write_kept(record, size)) {
        failure_ = write_failure::cannot_write;
        return false;
    }
    // The position moves as if the bytes had been written, so that later offsets leave room for
    // them.
    position_ += size;
    return true;
}

bool archive_writer::add_outside(std::string_view name, std::uint32_t offset, std::uint32_t size) {
    // The directory's size before the append is where this record will start; finish() uses it to
    // find the record's offset again.
    const std::size_t at = directory_.size();
    if (!begin_entry(name, offset, size, 0)) {
        return false;
    }
    if (!outside_records_.push_back(at)) {
        failure_ = write_failure::out_of_memory;
        return false;
    }
    return true;
}

// Call it once, after the last entry: the footer's place and the file count are fixed here. The
// size is checked before any of the closing parts is written.
bool archive_writer::finish(const std::array<std::uint8_t, footer_size>& footer,
                            const byte_source* after, std::uint64_t after_at,
                            std::uint64_t after_size) {
    if (failure_ != write_failure::none) {
        return false;
    }
    const std::uint64_t footer_offset = position_;
    const std::uint64_t total = position_ + footer.size() + directory_.size() + after_size;
    if (total > max_archive_size) {
        failure_ = write_failure::too_large;
        return false;
    }
    // A record kept outside must still lie outside: where its old offset now
    // falls inside, it moves to the last offset, which no archive reaches.
    for (const std::size_t at : outside_records_) {
        const std::uint64_t position =
            std::uint64_t{read_u32le(&directory_[at + offset_of_entry_offset])} + data_base_;
        const std::uint32_t size = read_u32le(&directory_[at + offset_of_entry_size]);
        // The same test as entry_inside, against the new size. With the data base at 100, offset
        // 5000 and size 50 were outside a 4000-byte archive; in one of 6000 bytes, position 5100
        // is inside, so the offset is changed. This must precede the directory's write below.
        if (position <= total && size <= total - position) {
            write_u32le(&directory_[at + offset_of_entry_offset], 0xFFFF'FFFFu);
        }
    }
    if (!put(footer.data(), footer.size()) || !put(directory_.data(), directory_.size())) {
        return false;
    }
    if (after != nullptr && !put_from(*after, after_at, after_size)) {
        return false;
    }
    write_u32le(&header_[offset_of_footer_offset], static_cast<std::uint32_t>(footer_offset));
    write_u32le(&header_[offset_of_file_count], count_);
    // Replaces the zero bytes the constructor wrote, so a rebuild that stops earlier leaves no
    // valid header in the output.
    if (!out_.write_at(0, header_.data(), header_.size())) {
        failure_ = write_failure::cannot_write;
        return false;
    }
    return true;
}

namespace {

// A kept record's bytes in the game, [start, end), and the record.
struct kept_range {
    std::uint64_t start;
    std::uint64_t end;
    // Index into the layout's records, by which `block_of` is indexed too.
    std::size_t record;
};

// Bytes of the game that a rebuild copies once, for every kept record whose
// range lies in them; `written_at` is their position in the rebuilt archive
// once copied.
struct shared_block {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t written_at;
};

constexpr std::uint64_t not_written = ~std::uint64_t{0};
// All bits set, since 0 is the index of a real block.
constexpr std::size_t no_block = ~std::size_t{0};

// Which block holds each record's kept bytes (no_block for a record
// replaced, outside or empty): ranges sorted by start, and merged while the
// next one starts before the block so far ends. Ranges that only touch stay
// apart, so an archive whose entries lie back to back rebuilds as before.
bool plan_blocks(const byte_source& game, const archive_layout& layout,
                 const entry_supplier& supply, list<std::size_t>& block_of,
                 list<shared_block>& blocks) {
    list<kept_range> ranges;
    if (!block_of.assign_zero(layout.records.size())) {
        return false;
    }
    for (std::size_t e = 0; e < layout.records.size(); ++e) {
        const fl4_dir_entry& rec = layout.records[e];
        // The zero it was filled with would mean the first block.
        block_of[e] = no_block;
        if (rec.size != 0 && !supply.replaces(e) && entry_inside(game, layout.header, rec)) {
            const std::uint64_t start = entry_position(layout.header, rec);
            if (!ranges.push_back({start, start + rec.size, e})) {
                return false;
            }
        }
    }
    // Ties go by record index, so the order is fully determined although std::sort is not stable.
    std::sort(ranges.begin(), ranges.end(), [](const kept_range& a, const kept_range& b) {
        return a.start != b.start ? a.start < b.start : a.record < b.record;
    });
    for (const kept_range& r : ranges) {
        // Ranges [0, 10), [5, 8) and [10, 20) give two blocks: the second starts before 10 and
        // joins the first, the third starts at 10 and opens its own.
        if (blocks.empty() || r.start >= blocks[blocks.size() - 1].end) {
            if (!blocks.push_back({r.start, r.end, not_written})) {
                return false;
            }
        }
        shared_block& b = blocks[blocks.size() - 1];
        // The larger end is kept, because a range may lie wholly within the block: [5, 8) must not
        // shorten [0, 10).
        b.end = std::max(b.end, r.end);
        block_of[r.record] = blocks.size() - 1;
    }
    return true;
}

}  // namespace

// Writes the records in their old order, so each keeps its index. Blocks are planned first,
// because the first record met in a block must copy all of it, including bytes that only later
// records use.
write_failure rebuild(const byte_source& game, const archive_layout& layout, entry_supplier& supply,
                      byte_sink& out) {
    list<std::size_t> block_of;
    list<shared_block> blocks;
    if (!plan_blocks(game, layout, supply, block_of, blocks)) {
        return write_failure::out_of_memory;
    }
    archive_writer writer(out, layout.header.bytes, layout.before_data);
    for (std::size_t e = 0; e < layout.records.size(); ++e) {
        const fl4_dir_entry& rec = layout.records[e];
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        bool written = false;
        if (supply.replaces(e)) {
            if (const std::optional<std::uint64_t> kept = supply.kept_elsewhere(e)) {
                written = writer.add_kept(rec.stored_name(), e, *kept);
            } else if (!supply.bytes_of(e, data, size)) {
                return write_failure::stopped;
            } else {
                written = writer.add(rec.stored_name(), data, size);
            }
        } else if (block_of[e] != no_block) {
            shared_block& b = blocks[block_of[e]];
            // Where the entry starts within its block. If [100, 200) and [150, 180) share a block
            // copied to 500, they are recorded at 500 and 550, whichever comes first in the
            // directory.
            const std::uint64_t into = entry_position(layout.header, rec) - b.start;
            if (b.written_at == not_written) {
                // Read before copy_block, which moves the position past the block.
                b.written_at = writer.position();
                written = writer.copy_block(rec.stored_name(), game, b.start, b.end - b.start, into,
                                            rec.size);
            } else {
                written = writer.add_written(rec.stored_name(), b.written_at + into, rec.size);
            }
        } else if (entry_inside(game, layout.header, rec)) {
            written = writer.add(rec.stored_name(), nullptr, 0);  // an empty entry, where it stands
        } else {
            written = writer.add_outside(rec.stored_name(), rec.offset, rec.size);
        }
        if (!written) {
            // The writer kept the reason when the call failed, so it is passed on unchanged.
            return writer.failure();
        }
    }
    if (!writer.finish(layout.footer, &game, layout.after_directory_at,
                       layout.after_directory_size)) {
        return writer.failure();
    }
    return write_failure::none;
}

}  // namespace tavrel::fl4
