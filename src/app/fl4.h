// The FL4.0 archive layout, shared by the walk and tavrel-pack. All integers
// are little-endian and packed:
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

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "app/platform.h"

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

// Reads `count` bytes at byte `pos` of the archive. Positions are 64-bit
// throughout, so archives above 2 GiB work and no sum wraps.
inline bool read_at(std::FILE* f, std::uint64_t pos, std::uint8_t* to, std::size_t count) {
    return platform::seek_to(f, pos) && std::fread(to, 1, count, f) == count;
}

}  // namespace tavrel::fl4
