// tavrel-pack's encoders into tavrel's decoder, on arbitrary PCM. The first
// byte picks mono or stereo (bit 0) and the sample rate: one of the rates
// sounds are made at (bits 1-3) or, with bit 7, 4,000 Hz and 1,000 Hz steps
// up to 67,000 Hz (bits 1-6); the bytes
// after it are 16-bit little-endian samples, whole frames of them. Each
// encoder's entry must be accepted by decode_entry and give back the sound's
// channels, rate and length: WV5A exactly, WV3.0 up to its last block filled
// with silence. Every WV3.0 search runs; the beam search, the slow one, only
// on two blocks at most: enough for the history carried from block to block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz_contract.h"
#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/sound_entry.h"
#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"

namespace {

// WAV header fields the decoder fills from the entry.
constexpr std::size_t channels_at = 22;
constexpr std::size_t rate_at = 24;
constexpr std::size_t data_size_at = 40;
constexpr std::size_t samples_per_block = 140;
constexpr std::size_t beam_samples = 2 * samples_per_block;
constexpr std::uint32_t usual_rates[8] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};

constexpr tavrel::fuzzing::contract require{"round trip"};

// Decodes the entry, which must give `samples` samples of the sound.
void decode_back(const std::vector<std::uint8_t>& entry, std::uint16_t channels, std::uint32_t rate,
                 std::size_t samples) {
    // An exact-size copy, so that a read past the entry shows under ASan.
    const std::vector<std::uint8_t> input(entry);
    tavrel::sound_entry e{};
    e.input = input.data();
    e.input_size = static_cast<std::uint32_t>(input.size());
    require(tavrel::decode_entry(&e), "the decoder refuses an encoder's entry");
    require(e.pcm_size == 2 * samples, "the decoded length differs");
    require(tavrel::read_u32le(e.header.bytes.data() + data_size_at) == e.pcm_size,
            "the data chunk size differs from the samples");
    require(tavrel::read_u16le(e.header.bytes.data() + channels_at) == channels,
            "the channel count differs");
    require(tavrel::read_u32le(e.header.bytes.data() + rate_at) == rate, "the sample rate differs");
    tavrel::release_pcm(&e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint16_t channels = (data[0] & 1) != 0 ? 2 : 1;
    const std::uint32_t rate = (data[0] & 0x80) != 0 ? 4000 + 1000u * ((data[0] >> 1) & 63)
                                                     : usual_rates[(data[0] >> 1) & 7];
    const std::size_t frames = (size - 1) / (2 * channels);
    std::vector<std::int16_t> pcm(frames * channels);
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        pcm[i] = static_cast<std::int16_t>(tavrel::read_u16le(data + 1 + 2 * i));
    }

    const std::size_t blocks = (pcm.size() + samples_per_block - 1) / samples_per_block;
    std::vector<tavrel::wv3_search> searches{tavrel::wv3_search::per_half};
    if (pcm.size() <= beam_samples) {
        searches.push_back(tavrel::wv3_search::look_ahead);
    }
    for (const tavrel::wv3_search search : searches) {
        std::vector<std::uint8_t> entry;
        require(tavrel::encode_wv3(pcm.data(), pcm.size(), channels, rate,
                                   static_cast<std::uint16_t>(2 * channels), search, entry),
                "the WV3.0 encoder refuses a short sound");
        decode_back(entry, channels, rate, blocks * samples_per_block);
    }

    std::vector<std::uint8_t> entry;
    require(tavrel::encode_wv5a(pcm.data(), pcm.size(), channels, rate, entry),
            "the WV5A encoder refuses a short sound");
    decode_back(entry, channels, rate, pcm.size());
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
