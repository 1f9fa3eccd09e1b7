/*
 * Puts a WV5A header in front of a code stream, and wraps the tool's encoder so that it returns
 * the entry.
 */
#include "wv5a_entries.h"

#include "sound/wv5a_encoder.h"

namespace tavrel::testkit {

bytes wv5a_entry(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t frame_count,
                 std::int32_t code_count, const bytes& stream) {
    // Both counts are passed on without a look at the stream, so a test can make them disagree.
    const auto header = wv5a_header(channels, sample_rate, frame_count, code_count);
    bytes entry(header.begin(), header.end());
    append(entry, stream);
    return entry;
}

bytes encode_wv5a(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                  std::uint32_t sample_rate) {
    bytes out;
    tavrel::encode_wv5a(pcm.data(), pcm.size(), channels, sample_rate, out);
    return out;
}

}  // namespace tavrel::testkit
