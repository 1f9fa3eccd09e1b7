// Builds FL4.0 archives in memory, for tests, fuzz seeds, benchmarks and the
// sample archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavrel::testkit {

using bytes = std::vector<std::uint8_t>;

// The 28-byte archive header with the given fields and the "FL4.0\0" magic.
bytes fl4_header(std::uint16_t data_base, std::uint32_t footer_size, std::uint32_t footer_offset,
                 std::uint32_t file_count);

// One directory record: offset, size, name_length and the name bytes.
bytes fl4_dir_record(std::uint32_t offset, std::uint32_t size, const std::string& name);

struct fl4_file {
    std::string name;  // raw bytes, at most 255
    bytes data;
};

// A well-formed archive: header, the entries' bytes back to back from
// `data_base` on, the 3072-byte footer and the directory.
bytes make_fl4(const std::vector<fl4_file>& files, std::uint16_t data_base = 28);

// A directory record as written: its offset from data_base, size and name.
struct fl4_record {
    std::uint32_t offset;
    std::uint32_t size;
    std::string name;
};

// An archive whose directory is given record by record: the header with
// `data_base` and file_count the records' number, `body` from byte 28, a
// zeroed 3072-byte footer, then the records, which may share bytes, cut them
// short or lie outside the file.
bytes fl4_with_records(const bytes& body, const std::vector<fl4_record>& records,
                       std::uint16_t data_base = 28);

void append(bytes& to, const bytes& from);

// Writes `data` to `path` (binary); false on failure.
bool write_file(const std::string& path, const bytes& data);

// write_file, telling on stderr, after `program`'s name, which file failed.
bool write_file_or_tell(const char* program, const std::string& path, const bytes& data);

}  // namespace tavrel::testkit
