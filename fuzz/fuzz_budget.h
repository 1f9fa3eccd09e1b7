// What an archive given to a fuzz target asks of the decoders, worked out
// from its bytes alone, so that targets can skip inputs that cost time
// without reaching new code.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/bytes.h"

namespace tavrel::fuzzing {

// The bytes of samples the archive's entries declare, summed over its
// directory. Entries may overlap, so a few kilobytes can declare gigabytes
// that the walk then decodes and writes, entry after entry, as the format
// asks.
inline std::uint64_t declared_samples_bytes(const std::vector<std::uint8_t>& a) {
    if (a.size() < 28) {
        return 0;
    }
    const std::uint16_t data_base = read_u16le(&a[8]);
    const std::uint32_t file_count = read_u32le(&a[18]);
    std::uint64_t cursor = std::uint64_t{read_u32le(&a[14])} + 3072;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < file_count && cursor + 9 <= a.size(); ++i) {
        const std::uint64_t start = std::uint64_t{read_u32le(&a[cursor])} + data_base;
        const std::uint32_t size = read_u32le(&a[cursor + 4]);
        cursor += 9 + a[cursor + 8];
        if (start > a.size() || size > a.size() - start || size < 18) {
            continue;
        }
        const std::uint8_t* e = &a[start];
        if (std::memcmp(e, "WV5A", 4) == 0) {
            total += std::uint64_t{read_u32le(e + 10)} * read_u16le(e + 4) * 2;
        } else if (size >= 38) {
            total += 280 * std::uint64_t{read_u32le(e + 26)};
        }
    }
    return total;
}

inline constexpr std::uint64_t samples_budget = 64u << 20;

}  // namespace tavrel::fuzzing
