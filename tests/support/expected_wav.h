// The WAV file tavrel should write for an entry, from the sound module's own
// decoder: for the tests whose point is where files go and what is said, not
// the samples (the decoder model judges those). Header-only, for the programs
// that link the sound module.
#pragma once

#include <cstdint>
#include <vector>

#include "sound/decode.h"

namespace tavrel::testing {

// The header and samples that decode_entry gives for `entry_bytes`; empty
// when it is not decodable. The decoder reads `entry_bytes` in place, a
// buffer of exactly its size, so under AddressSanitizer a read past the entry
// is caught.
inline std::vector<std::uint8_t> wav_of(const std::vector<std::uint8_t>& entry_bytes) {
    sound_entry e{};
    e.input = entry_bytes.data();
    e.input_size = static_cast<std::uint32_t>(entry_bytes.size());
    if (!decode_entry(&e)) {
        return {};
    }
    std::vector<std::uint8_t> out(e.header.bytes.begin(), e.header.bytes.end());
    // The data chunk is 16-bit little-endian whatever the host's byte order.
    for (std::uint32_t i = 0; i < e.pcm_size / 2; ++i) {
        const auto v = static_cast<std::uint16_t>(e.pcm[i]);
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    release_pcm(&e);
    return out;
}

}  // namespace tavrel::testing
