// tavrel-pack's WAV reader on a file's bytes, for the tests of what it reads
// and of what putback says of it. Header-only, for the programs that link the
// sound module.
#pragma once

#include <cstdint>
#include <vector>

#include "fl4_writer.h"
#include "sound/wav_reader.h"

namespace tavrel::testing {

// read_wav on a copy of exactly the file's size, so that a read past the end
// shows under AddressSanitizer.
inline wav_result read_wav_exactly(const testkit::bytes& file) {
    const std::vector<std::uint8_t> copy(file.begin(), file.end());
    return read_wav(copy.data(), copy.size());
}

}  // namespace tavrel::testing
