/*
 * Joins a WV3.0 header to block bytes taken as they come, and wraps the tool's encoder so that a
 * test gets the entry back as a value.
 */
#include "wv3_entries.h"

#include "sound/wv3_encoder.h"

namespace tavrel::testkit {

bytes wv3_entry(std::uint16_t channels, std::uint16_t block_align, std::uint32_t sample_rate,
                const bytes& blocks, std::uint32_t data_offset,
                std::optional<std::uint32_t> block_count) {
    // Integer division drops a partial last block from the count: 150 bytes give 2, though all 150
    // are still appended.
    const auto header = wv3_header(
        channels, block_align, sample_rate, data_offset,
        block_count.value_or(static_cast<std::uint32_t>(blocks.size() / wv3_block_size)));
    bytes out(header.begin(), header.end());
    append(out, blocks);
    return out;
}

bytes encode_wv3(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                 std::uint32_t sample_rate) {
    bytes out;
    tavrel::encode_wv3(pcm.data(), pcm.size(), channels, sample_rate,
                       static_cast<std::uint16_t>(2 * channels), wv3_search::per_half, out);
    return out;
}

}  // namespace tavrel::testkit
