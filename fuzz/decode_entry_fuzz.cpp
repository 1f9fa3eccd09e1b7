// decode_entry on arbitrary entry bytes. Besides what the sanitizers catch
// (reads outside the entry, writes outside the sample buffer, leaks, UB),
// every call is held to the decoder contract: on true a sample buffer whose
// size agrees with the sound's header and the WAV header, on false none.
// A plain, slow model of both formats must agree on every verdict and on
// every sample, so the decoders' fast paths are checked against it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_contract.h"
#include "sound/bytes.h"
#include "sound/decode.h"
#include "support/decoder_model.h"

namespace {

using namespace tavrel;

constexpr tavrel::fuzzing::contract require{"decoder"};

// The 44 bytes of the WAV header against the sizes and the fields the sound
// header gave.
void check_wav_header(const sound_entry& e, std::uint16_t channels, std::uint32_t sample_rate,
                      std::uint16_t block_align) {
    const std::uint8_t* h = e.header.bytes.data();
    require(std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVEfmt ", 8) == 0 &&
                std::memcmp(h + 36, "data", 4) == 0,
            "chunk identifiers");
    require(read_u32le(h + 4) == e.pcm_size + 36u, "riff_size is pcm_size + 36");
    require(read_u32le(h + 40) == e.pcm_size, "data_chunk_size is pcm_size");
    require(read_u32le(h + 16) == 16 && read_u16le(h + 20) == 1 && read_u16le(h + 34) == 16,
            "fmt chunk size, PCM tag, 16 bits");
    require(read_u16le(h + 22) == channels, "channels as stored");
    require(read_u32le(h + 24) == sample_rate, "sample_rate as stored");
    require(read_u16le(h + 32) == block_align, "block_align");
    require(read_u32le(h + 28) == std::uint32_t{block_align} * sample_rate, "avg_bytes_per_sec");
}

void check_accepted(const sound_entry& e, const std::uint8_t* data, std::size_t size) {
    require(e.pcm != nullptr, "true with a null pcm");
    require(e.pcm_size % 2 == 0, "odd pcm_size");
    if (size >= 4 && std::memcmp(data, "WV5A", 4) == 0) {
        require(size >= 18, "WV5A accepted shorter than its header");
        const std::uint16_t channels = read_u16le(data + 4);
        const std::uint32_t frame_count = read_u32le(data + 10);
        require(e.pcm_size == static_cast<std::uint32_t>(frame_count * channels * 2u),
                "WV5A pcm_size is frame_count x channels x 2");
        check_wav_header(e, channels, read_u32le(data + 6),
                         static_cast<std::uint16_t>(channels * 2));
        return;
    }
    require(size >= 38 && std::memcmp(data, "WV3.0", 6) == 0, "WV3.0 accepted without its magic");
    const std::uint32_t data_offset = read_u32le(data + 6);
    const std::uint32_t block_count = read_u32le(data + 26);
    require(size == std::uint64_t{data_offset} + 72 * std::uint64_t{block_count},
            "WV3.0 size is data_offset + 72 x block_count");
    require(e.pcm_size == 280 * std::uint64_t{block_count}, "WV3.0 pcm_size is 280 x block_count");
    check_wav_header(e, read_u16le(data + 10), read_u32le(data + 14), read_u16le(data + 12));
}

// The stretches a sink is given: consecutive from the buffer's start, none
// empty or longer than a stretch; a copy of each, then the samples are spoilt,
// as a writer turning them little-endian may.
struct stretch_record {
    const sound_entry* entry;
    std::uint64_t next = 0;  // bytes
    std::vector<std::int16_t> samples;

    static void take(void* context, std::int16_t* from, std::uint32_t size_bytes) {
        auto* r = static_cast<stretch_record*>(context);
        require(reinterpret_cast<const std::uint8_t*>(from) ==
                        reinterpret_cast<const std::uint8_t*>(r->entry->pcm) + r->next &&
                    size_bytes > 0 && size_bytes <= pcm_stretch_bytes && size_bytes % 2 == 0,
                "a stretch out of place");
        r->next += size_bytes;
        r->samples.insert(r->samples.end(), from, from + size_bytes / 2);
        std::memset(from, 0xA5, size_bytes);
    }
};

// Decoding while reporting stretches gives the same verdict, and the
// stretches hold every sample.
void check_stretches(const std::vector<std::uint8_t>& input,
                     const std::optional<model_samples>& expected) {
    sound_entry e{};
    e.input = input.data();
    e.input_size = static_cast<std::uint32_t>(input.size());
    stretch_record record{&e, 0, {}};
    const pcm_sink sink{stretch_record::take, &record};
    const bool decoded = decode_entry(&e, &sink);
    require(decoded == expected.has_value(), "a sink changed the verdict");
    if (decoded) {
        require(record.samples == *expected, "the stretches differ from the model's samples");
        release_pcm(&e);
    } else {
        require(e.pcm == nullptr && e.pcm_size == 0, "false left a sample buffer");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    // A buffer of exactly the entry's size, so that ASan sees any read past it;
    // the copy also shows whether the decoder changed its input.
    std::vector<std::uint8_t> input(data, data + size);
    sound_entry e{};
    e.input = input.data();
    e.input_size = static_cast<std::uint32_t>(size);
    const bool decoded = decode_entry(&e);
    require(e.input == input.data() && e.input_size == size, "input fields changed");
    require(size == 0 || std::memcmp(input.data(), data, size) == 0, "input bytes changed");
    const std::optional<model_samples> expected = model_decode(data, size);
    require(decoded == expected.has_value(),
            decoded ? "accepted what the model refuses" : "refused what the model accepts");
    if (decoded) {
        check_accepted(e, data, size);
        require(e.pcm_size == 2 * expected->size() &&
                    (e.pcm_size == 0 || std::memcmp(e.pcm, expected->data(), e.pcm_size) == 0),
                "samples differ from the model's");
        // Read every sample, so that a buffer shorter than pcm_size shows.
        volatile std::uint8_t sink = 0;
        const auto* p = reinterpret_cast<const std::uint8_t*>(e.pcm);
        for (std::uint32_t i = 0; i < e.pcm_size; i += 64) {
            sink = sink ^ p[i];
        }
        if (e.pcm_size != 0) {
            sink = sink ^ p[e.pcm_size - 1];
        }
        release_pcm(&e);
    } else {
        require(e.pcm == nullptr && e.pcm_size == 0, "false left a sample buffer");
    }
    check_stretches(input, expected);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    require(!decode_entry(nullptr), "a null record decoded");
    return 0;
}
