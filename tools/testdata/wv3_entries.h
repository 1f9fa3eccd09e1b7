// WV3.0 entries for tests: a raw builder for hand-made cases, and the tool's
// own encoder in the form the tests use.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "fl4_writer.h"

namespace tavrel::testkit {

// 38-byte header ("WV3.0\0", data_offset, channels, block_align, sample_rate,
// block_count) followed by `blocks` (72 bytes each). block_count is
// blocks.size() / 72 unless given. data_offset is only written into its field:
// `blocks` always follows at byte 38, so any padding before the first block
// belongs in `blocks`, and a mismatched offset or count makes a bad entry.
bytes wv3_entry(std::uint16_t channels, std::uint16_t block_align, std::uint32_t sample_rate,
                const bytes& blocks, std::uint32_t data_offset = 38,
                std::optional<std::uint32_t> block_count = std::nullopt);

// Encodes interleaved PCM (1 or 2 channels) into a complete WV3.0 entry with
// tavrel::encode_wv3 (per-half search); block_align is 2 per channel.
bytes encode_wv3(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                 std::uint32_t sample_rate);

}  // namespace tavrel::testkit
