// WV5A entries for tests: a raw builder for hand-made cases, and the tool's
// own encoder in the form the tests use.
#pragma once

#include <cstdint>
#include <vector>

#include "fl4_writer.h"

namespace tavrel::testkit {

// 18-byte header ("WV5A", channels, sample_rate, frame_count, code_count)
// followed by the code stream as given.
bytes wv5a_entry(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t frame_count,
                 std::int32_t code_count, const bytes& stream);

// Encodes interleaved PCM (1 or 2 channels) into a complete WV5A entry with
// tavrel::encode_wv5a.
bytes encode_wv5a(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                  std::uint32_t sample_rate);

}  // namespace tavrel::testkit
