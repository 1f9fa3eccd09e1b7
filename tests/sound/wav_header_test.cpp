// The WAV header image and the dispatch between the two formats.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sound/bytes.h"
#include "sound/decode.h"

namespace tavrel {
namespace {

TEST(WavHeader, StereoExampleIsByteExact) {
    sound_entry e{};
    e.pcm_size = 280;
    fill_wav_header(&e, 2, 44100, 4);
    const std::uint8_t expected[44] = {'R', 'I', 'F',  'F',  0x3C, 0x01, 0,    0,    'W', 'A', 'V',
                                       'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,   1,   0,
                                       2,   0,   0x44, 0xAC, 0,    0,    0x10, 0xB1, 2,   0,   4,
                                       0,   16,  0,    'd',  'a',  't',  'a',  0x18, 1,   0,   0};
    EXPECT_EQ(0, std::memcmp(e.header.bytes.data(), expected, 44));
}

TEST(WavHeader, EveryByteIsWrittenWhateverItHeldBefore) {
    sound_entry a{};
    sound_entry b{};
    b.header.bytes.fill(0xA5);
    a.pcm_size = b.pcm_size = 6;
    fill_wav_header(&a, 1, 22050, 2);
    fill_wav_header(&b, 1, 22050, 2);
    EXPECT_EQ(a.header.bytes, b.header.bytes);
}

struct header_case {
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint32_t pcm_size;
    std::uint32_t riff_size;
    std::uint32_t avg_bytes_per_sec;
};

std::uint32_t u32_at(const sound_entry& e, int at) {
    const std::uint8_t* p = e.header.bytes.data() + at;
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24;
}

TEST(WavHeader, FieldsTakeTheValuesAsGiven) {
    const header_case cases[] = {
        {2, 12345, 7, 280, 316, 86415},                 // block align kept even when odd
        {1, 22050, 2, 0, 36, 44100},                    // no samples: 44-byte file
        {0, 44100, 0, 0, 36, 0},                        // channel count 0 passes through
        {65535, 0xFFFFFFFF, 65534, 8, 44, 0xFFFF0002},  // product kept to 32 bits
        {1, 8000, 2, 4294967040u, 4294967076u, 16000},  // largest describable sound
    };
    for (const header_case& c : cases) {
        sound_entry e{};
        e.pcm_size = c.pcm_size;
        fill_wav_header(&e, c.channels, c.sample_rate, c.block_align);
        const std::uint8_t* h = e.header.bytes.data();
        EXPECT_EQ(u32_at(e, 4), c.riff_size);
        EXPECT_EQ(h[22] | h[23] << 8, c.channels);
        EXPECT_EQ(u32_at(e, 24), c.sample_rate);
        EXPECT_EQ(u32_at(e, 28), c.avg_bytes_per_sec);
        EXPECT_EQ(h[32] | h[33] << 8, c.block_align);
        EXPECT_EQ(u32_at(e, 40), c.pcm_size);
    }
}

// The data chunk holds each sample low byte first, whatever the host's order;
// only the given size is converted, the samples after it keep their bytes.
TEST(WavData, SamplesBecomeLittleEndianBytesInPlace) {
    std::int16_t pcm[] = {0, 1, -1, 0x1234, -32768, 32767, -2, 0x0102};
    const std::uint8_t expected[] = {0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x34,
                                     0x12, 0x00, 0x80, 0xFF, 0x7F, 0xFE, 0xFF};
    std::uint8_t untouched[2];
    std::memcpy(untouched, &pcm[7], 2);
    pcm_to_little_endian(pcm, sizeof expected);
    EXPECT_EQ(0, std::memcmp(pcm, expected, sizeof expected));
    EXPECT_EQ(0, std::memcmp(&pcm[7], untouched, 2));
}

// Each field reader takes exactly its width, low byte first, and nothing of
// the byte after it.
TEST(FieldBytes, ReadersTakeTheirWidthLowByteFirst) {
    const std::uint8_t b[] = {0x01, 0x82, 0xF3, 0xA4, 0x55};
    EXPECT_EQ(read_u16le(b), 0x8201u);
    EXPECT_EQ(read_u24le(b), 0xF38201u);
    EXPECT_EQ(read_u24le(b + 1), 0xA4F382u);
    EXPECT_EQ(read_u32le(b), 0xA4F38201u);
}

TEST(DecodeEntry, RefusesMissingOrShortInputWithoutTouchingTheRecord) {
    EXPECT_FALSE(decode_entry(nullptr));
    sound_entry no_input{};
    no_input.input_size = 100;
    EXPECT_FALSE(decode_entry(&no_input));
    const std::uint8_t magic[] = {'W', 'V', '5', 'A'};
    for (std::uint32_t size = 0; size < 4; ++size) {
        sound_entry e{};
        e.input = magic;
        e.input_size = size;
        EXPECT_FALSE(decode_entry(&e)) << size;
        EXPECT_EQ(e.pcm, nullptr);
        EXPECT_EQ(e.pcm_size, 0u);
        EXPECT_EQ(e.input, magic);
        EXPECT_EQ(e.input_size, size);
    }
}

TEST(DecodeEntry, ExactlyTheFourMagicBytesAreNotEnough) {
    const std::uint8_t magic[] = {'W', 'V', '5', 'A'};
    sound_entry e{};
    e.input = magic;
    e.input_size = 4;
    EXPECT_FALSE(decode_entry(&e));
    EXPECT_EQ(e.pcm, nullptr);
}

// A header-only WV5A sound whose magic differs in case or in its fourth byte
// is no WV5A sound; the WV3.0 decoder refuses it too.
TEST(DecodeEntry, NearMissesOfTheWv5aMagicAreRefused) {
    for (const char* magic : {"wv5a", "WV5a", "WV5B", "WV5\0"}) {
        std::vector<std::uint8_t> in(18, 0);
        std::memcpy(in.data(), magic, 4);
        sound_entry e{};
        e.input = in.data();
        e.input_size = static_cast<std::uint32_t>(in.size());
        EXPECT_FALSE(decode_entry(&e)) << magic;
        EXPECT_EQ(e.pcm, nullptr);
    }
}

TEST(DecodeEntry, SendsEachFormatToItsDecoder) {
    // Header-only sounds of both formats: each is accepted by its own decoder.
    std::vector<std::uint8_t> wv5a(18, 0);
    std::memcpy(wv5a.data(), "WV5A", 4);
    std::vector<std::uint8_t> wv3(38, 0);
    std::memcpy(wv3.data(), "WV3.0", 6);
    wv3[6] = 38;  // data_offset
    wv3[10] = 1;  // channels
    for (auto* in : {&wv5a, &wv3}) {
        sound_entry e{};
        e.input = in->data();
        e.input_size = static_cast<std::uint32_t>(in->size());
        ASSERT_TRUE(decode_entry(&e));
        EXPECT_NE(e.pcm, nullptr);
        EXPECT_EQ(e.pcm_size, 0u);
        EXPECT_EQ(u32_at(e, 4), 36u);
        release_pcm(&e);
    }
}

}  // namespace
}  // namespace tavrel
