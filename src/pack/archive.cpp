/*
 * Parses an FL4.0 archive into a layout and writes such archives front to back. Reading takes the
 * fixed header first, then the footer it points to, then walks the directory that follows the
 * footer, turning offsets relative to data_base into absolute file positions. Writing runs the
 * other way: the constructor reserves the header, add and copy append entry bytes while their
 * records gather in memory, and finish writes footer, directory and header. The first write
 * failure is kept and makes later calls return false.
 */
#include "pack/archive.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/fl4.h"
#include "app/platform.h"
#include "sound/bytes.h"

namespace tavrel::pack {

std::string read_layout(std::FILE* f, std::uint64_t size, fl4_layout& layout) {
    std::array<std::uint8_t, fl4::header_size>& h = layout.header;
    if (!fl4::read_at(f, 0, h.data(), h.size()) ||
        std::memcmp(h.data(), fl4::magic, sizeof fl4::magic) != 0) {
        return "not an FL4.0 archive";
    }
    const std::uint16_t data_base = read_u16le(&h[fl4::offset_of_data_base]);
    const std::uint32_t footer_size = read_u32le(&h[fl4::offset_of_footer_size]);
    const std::uint32_t footer_offset = read_u32le(&h[fl4::offset_of_footer_offset]);
    const std::uint32_t file_count = read_u32le(&h[fl4::offset_of_file_count]);
    if (file_count == 0) {
        return "the archive lists no files";
    }
    if (footer_size < fl4::footer_size) {
        return "footer size " + std::to_string(footer_size) + " is below 3072";
    }
    // Widened to 64 bits first, so an offset near 2^32 cannot wrap around and pass.
    if (std::uint64_t{footer_offset} + fl4::footer_size > size) {
        return "the footer lies past the end of the file";
    }
    layout.footer.resize(fl4::footer_size);
    // Empty when data_base is 28 or less, since nothing then lies between header and data.
    layout.before_data.assign(data_base > fl4::header_size ? data_base - fl4::header_size : 0, 0);
    // data_base may point past the end of the file; only the bytes that exist are read and the
    // rest stay zero. With 4000 bytes and data_base 5000, 3972 of the 4972 bytes are read.
    if (!fl4::read_at(f, footer_offset, layout.footer.data(), fl4::footer_size) ||
        !fl4::read_at(
            f, fl4::header_size, layout.before_data.data(),
            std::min<std::uint64_t>(layout.before_data.size(),
                                    size > fl4::header_size ? size - fl4::header_size : 0))) {
        return "cannot read the archive";
    }

    // Every record takes at least 9 bytes, so a count the file cannot hold is
    // refused at the first record past its end, before the list grows large.
    std::uint64_t cursor = std::uint64_t{footer_offset} + fl4::footer_size;
    layout.records.clear();
    for (std::uint32_t i = 0; i < file_count; ++i) {
        std::array<std::uint8_t, fl4::record_head_size + fl4::max_name_length> r;
        // cursor never exceeds size here, so the subtraction cannot wrap. The fixed part must be
        // read before the name length in it can be tested, and fread then goes on from where
        // read_at left the stream.
        if (size - cursor < fl4::record_head_size ||
            !fl4::read_at(f, cursor, r.data(), fl4::record_head_size) ||
            size - cursor < fl4::record_head_size + r[fl4::offset_of_name_length] ||
            std::fread(&r[fl4::record_head_size], 1, r[fl4::offset_of_name_length], f) !=
                r[fl4::offset_of_name_length]) {
            return "directory record " + std::to_string(i + 1) + " of " +
                   std::to_string(file_count) + " lies past the end of the file";
        }
        cursor += fl4::record_head_size + r[fl4::offset_of_name_length];
        fl4_record rec;
        rec.position = std::uint64_t{read_u32le(&r[fl4::offset_of_entry_offset])} + data_base;
        rec.size = read_u32le(&r[fl4::offset_of_entry_size]);
        rec.name.assign(reinterpret_cast<const char*>(&r[fl4::record_head_size]),
                        r[fl4::offset_of_name_length]);
        // The first test keeps the subtraction from wrapping. In a file of 1000 bytes, an entry at
        // 900 may hold 100 bytes but not 101; an empty entry at 1000 passes.
        if (rec.position > size || rec.size > size - rec.position) {
            return "entry " + rec.name.substr(0, rec.name.find('\0')) + " lies outside the file";
        }
        layout.records.push_back(std::move(rec));
    }
    return "";
}

std::array<std::uint8_t, fl4::header_size> new_header() {
    std::array<std::uint8_t, fl4::header_size> h{};
    std::memcpy(h.data(), fl4::magic, sizeof fl4::magic);
    write_u16le(&h[fl4::offset_of_data_base], fl4::header_size);
    write_u32le(&h[fl4::offset_of_footer_size], fl4::footer_size);
    return h;
}

// The stream has to stand at the start of the file, because position_ counts from 0 and finish
// seeks back to 0 for the header.
archive_writer::archive_writer(std::FILE* out,
                               const std::array<std::uint8_t, fl4::header_size>& header,
                               const std::vector<std::uint8_t>& before_data)
    : out_(out), header_(header), data_base_(read_u16le(&header[fl4::offset_of_data_base])) {
    // The header is written last; its place is held by zero bytes until then.
    const std::array<std::uint8_t, fl4::header_size> zero{};
    put(zero.data(), zero.size());
    put(before_data.data(), before_data.size());
    // Entries start at data_base at the earliest: an offset cannot be negative.
    const std::vector<std::uint8_t> fill(position_ < data_base_ ? data_base_ - position_ : 0, 0);
    put(fill.data(), fill.size());
}

bool archive_writer::put(const std::uint8_t* data, std::size_t size) {
    if (!failure_.empty()) {
        return false;
    }
    // An empty vector's data() may be null, so a write of no bytes skips fwrite.
    if (size != 0 && std::fwrite(data, 1, size, out_) != size) {
        failure_ = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    position_ += size;
    return true;
}

// Records the entry at the current position_, so its bytes must be the next thing put. The
// directory stays in memory because it belongs after the footer.
bool archive_writer::begin_entry(std::string_view name, std::uint64_t size) {
    if (!failure_.empty()) {
        return false;
    }
    // The entry, the footer and the directory (this record included) must all
    // lie at positions the format reaches.
    const std::uint64_t end = position_ + size + fl4::footer_size + directory_.size() +
                              fl4::record_head_size + name.size();
    // size is tested by itself as well, since a huge one could wrap the sum. An end of exactly
    // 2^31 passes: the last byte is then at 2^31 - 1.
    if (size > fl4_max_size || end > fl4_max_size) {
        failure_ = "the archive would be larger than 2 GiB";
        return false;
    }
    std::array<std::uint8_t, fl4::record_head_size> head;
    // Reversed by read_layout, which adds data_base again. With data_base 28, the first entry gets
    // offset 0.
    write_u32le(&head[0], static_cast<std::uint32_t>(position_ - data_base_));
    write_u32le(&head[4], static_cast<std::uint32_t>(size));
    // The length has one byte, so a name must not exceed 255 bytes.
    head[8] = static_cast<std::uint8_t>(name.size());
    directory_.insert(directory_.end(), head.begin(), head.end());
    directory_.insert(directory_.end(), name.begin(), name.end());
    ++count_;
    return true;
}

bool archive_writer::add(std::string_view name, const std::uint8_t* data, std::size_t size) {
    return begin_entry(name, size) && put(data, size);
}

bool archive_writer::copy(std::string_view name, std::FILE* from, std::uint64_t position,
                          std::uint32_t size) {
    if (!begin_entry(name, size)) {
        return false;
    }
    // At most 1 MiB is held at a time: an entry of 2.5 MiB goes over in three rounds, an empty one
    // in none.
    std::vector<std::uint8_t> buffer(std::min<std::uint32_t>(size, 1u << 20));
    if (!platform::seek_to(from, position)) {
        failure_ = "cannot read the entries it keeps";
        return false;
    }
    for (std::uint32_t left = size; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, buffer.size());
        if (std::fread(buffer.data(), 1, n, from) != n) {
            failure_ = "cannot read the entries it keeps";
            return false;
        }
        if (!put(buffer.data(), n)) {
            return false;
        }
        left -= static_cast<std::uint32_t>(n);
    }
    return true;
}

bool archive_writer::finish(const std::vector<std::uint8_t>& footer) {
    // Taken before put moves position_ on. The directory must start 3072 bytes later, where
    // read_layout looks for it.
    const auto footer_offset = static_cast<std::uint32_t>(position_);
    if (!put(footer.data(), footer.size()) || !put(directory_.data(), directory_.size())) {
        return false;
    }
    write_u32le(&header_[fl4::offset_of_footer_offset], footer_offset);
    write_u32le(&header_[fl4::offset_of_file_count], count_);
    // The flush brings out errors on bytes still buffered, which fwrite alone would not report.
    if (!platform::seek_to(out_, 0) ||
        std::fwrite(header_.data(), 1, header_.size(), out_) != header_.size() ||
        std::fflush(out_) != 0) {
        failure_ = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavrel::pack
