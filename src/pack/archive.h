// Reading and writing FL4.0 archives (layout in app/fl4.h) for tavrel-pack.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "app/fl4.h"

namespace tavrel::pack {

// Positions the format reaches: 0 to 2^31 - 1.
inline constexpr std::uint64_t fl4_max_size = std::uint64_t{1} << 31;

struct fl4_record {
    std::uint64_t position;  // offset + data_base: where the bytes lie in the file
    std::uint32_t size;
    std::string name;  // every name byte, a zero byte among them included
};

struct fl4_layout {
    std::array<std::uint8_t, fl4::header_size> header{};
    std::vector<std::uint8_t> before_data;  // the file's bytes from 28 up to data_base
    std::vector<std::uint8_t> footer;       // 3072 bytes
    std::vector<fl4_record> records;
};

// Reads the header, footer and directory of an archive of `size` bytes and
// checks them as tavrel does, and further that every directory record and
// every entry's bytes lie inside the file. "" when accepted, else the reason.
std::string read_layout(std::FILE* f, std::uint64_t size, fl4_layout& layout);

// The header of a new archive: footer_size 3072, data_base 28, the unused
// bytes zero. footer_offset and file_count are filled in by the writer.
std::array<std::uint8_t, fl4::header_size> new_header();

// Writes an archive front to back: entries first, then the footer and the
// directory, and at last the header, when footer_offset is known.
class archive_writer {
  public:
    // `header` gives data_base, footer_size and the unused bytes;
    // `before_data` is written after it (see fl4_layout).
    archive_writer(std::FILE* out, const std::array<std::uint8_t, fl4::header_size>& header,
                   const std::vector<std::uint8_t>& before_data);

    // Each returns false on failure, with `failure()` saying why.
    bool add(std::string_view name, const std::uint8_t* data, std::size_t size);
    bool copy(std::string_view name, std::FILE* from, std::uint64_t position, std::uint32_t size);
    bool finish(const std::vector<std::uint8_t>& footer);
    const std::string& failure() const { return failure_; }

  private:
    bool begin_entry(std::string_view name, std::uint64_t size);
    bool put(const std::uint8_t* data, std::size_t size);

    std::FILE* out_;
    std::array<std::uint8_t, fl4::header_size> header_;
    std::uint16_t data_base_;
    std::uint64_t position_ = 0;
    std::uint32_t count_ = 0;
    std::vector<std::uint8_t> directory_;
    std::string failure_;
};

}  // namespace tavrel::pack
