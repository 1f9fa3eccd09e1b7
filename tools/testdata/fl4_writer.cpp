/*
 * Assembles an archive as one byte vector, in file order: header, entry bytes, zeroed footer,
 * directory. make_fl4 lays the entries end to end and derives a record for each, then hands both
 * to fl4_with_records, which writes records as given, without checking them against the body. The
 * file writers report failure through their return value.
 */
#include "fl4_writer.h"

#include <cstdio>

#include "sound/bytes.h"

namespace tavrel::testkit {

namespace {
constexpr std::uint32_t footer_bytes = 3072;

void put_u32(bytes& b, std::uint32_t v) {
    std::uint8_t le[4];
    write_u32le(le, v);
    b.insert(b.end(), le, le + 4);
}
}  // namespace

void append(bytes& to, const bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

bytes fl4_header(std::uint16_t data_base, std::uint32_t footer_size, std::uint32_t footer_offset,
                 std::uint32_t file_count) {
    bytes h(28, 0);
    const char magic[] = "FL4.0";
    // Six bytes, so the string's terminating zero is copied too; bytes 6, 7 and 22 to 27 stay
    // zero.
    for (int i = 0; i < 6; ++i) {
        h[i] = static_cast<std::uint8_t>(magic[i]);
    }
    write_u16le(&h[8], data_base);
    write_u32le(&h[10], footer_size);
    write_u32le(&h[14], footer_offset);
    write_u32le(&h[18], file_count);
    return h;
}

bytes fl4_dir_record(std::uint32_t offset, std::uint32_t size, const std::string& name) {
    bytes r;
    put_u32(r, offset);
    put_u32(r, size);
    r.push_back(static_cast<std::uint8_t>(name.size()));
    r.insert(r.end(), name.begin(), name.end());
    return r;
}

bytes make_fl4(const std::vector<fl4_file>& files, std::uint16_t data_base) {
    bytes body;
    std::vector<fl4_record> records;
    for (const fl4_file& f : files) {
        // Position in the file, past the 28-byte header. With data_base 28, entries of 10 and 5
        // bytes get offsets 0 and 10, and the footer starts at 43.
        const auto at = static_cast<std::uint32_t>(28 + body.size());
        records.push_back({at - data_base, static_cast<std::uint32_t>(f.data.size()), f.name});
        append(body, f.data);
    }
    return fl4_with_records(body, records, data_base);
}

bytes fl4_with_records(const bytes& body, const std::vector<fl4_record>& records,
                       std::uint16_t data_base) {
    bytes out = fl4_header(data_base, footer_bytes, static_cast<std::uint32_t>(28 + body.size()),
                           static_cast<std::uint32_t>(records.size()));
    append(out, body);
    // Must precede the records: the directory starts right after the footer.
    out.resize(out.size() + footer_bytes, 0);
    for (const fl4_record& r : records) {
        append(out, fl4_dir_record(r.offset, r.size, r.name));
    }
    return out;
}

bool write_file(const std::string& path, const bytes& data) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // Closes even after a short write; buffered bytes may fail only here, so both results count.
    return std::fclose(f) == 0 && ok;
}

bool write_file_or_tell(const char* program, const std::string& path, const bytes& data) {
    if (!write_file(path, data)) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
        return false;
    }
    return true;
}

}  // namespace tavrel::testkit
