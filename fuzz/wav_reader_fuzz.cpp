// tavrel-pack's WAV reader on arbitrary file bytes. Besides what the
// sanitizers catch (reads outside the file, UB, leaks), every result is held
// to the reader's contract: a refusal has its reason in words and gives no
// samples and no warning; an acceptance has no reason, warns in one line at
// most and gives mono or stereo, a rate, whole frames, and no more samples
// than the file has bytes for.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_contract.h"
#include "putback/putback.h"
#include "sound/wav_reader.h"

namespace {

constexpr tavrel::fuzzing::contract require{"wav reader"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the file's size, so that ASan sees any read past it.
    const std::vector<std::uint8_t> file(data, data + size);
    const tavrel::wav_result r = tavrel::read_wav(file.data(), file.size());
    if (!r.ok()) {
        require(!tavrel::putback::reason(r.found).empty(), "a refusal without a reason");
        require(r.sound.samples.empty(), "a refusal with samples");
        require(r.found.notes.empty(), "a refusal with a warning");
        return 0;
    }
    require(tavrel::putback::reason(r.found).empty(), "an acceptance with a reason");
    require(tavrel::putback::warning(r.found).find('\n') == std::string::npos,
            "a warning of more than one line");
    require(r.sound.channels == 1 || r.sound.channels == 2, "neither mono nor stereo");
    require(r.sound.sample_rate != 0, "a rate of 0");
    require(r.sound.samples.size() % r.sound.channels == 0, "a partial frame");
    // The narrowest samples, 8 bits, take a byte each, after 44 bytes at least
    // of RIFF header, fmt chunk and data chunk header.
    require(size >= 44 && r.sound.samples.size() <= size - 44, "more samples than bytes");
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
