#include "wav_writer.h"

#include "sound/bytes.h"

namespace tavrel::testkit {

namespace {

// Pushed one byte at a time: GCC 12 takes a four-byte insert into a short
// vector for a read out of bounds.
void put_u32(bytes& b, std::uint32_t v) {
    std::uint8_t le[4];
    tavrel::write_u32le(le, v);
    for (const std::uint8_t x : le) {
        b.push_back(x);
    }
}

void put_u16(bytes& b, std::uint16_t v) {
    std::uint8_t le[2];
    tavrel::write_u16le(le, v);
    for (const std::uint8_t x : le) {
        b.push_back(x);
    }
}

}  // namespace

bytes riff_wave(const std::vector<riff_chunk>& chunks) {
    bytes body{'W', 'A', 'V', 'E'};
    for (const riff_chunk& c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        put_u32(body, static_cast<std::uint32_t>(c.data.size()));
        append(body, c.data);
        if (c.data.size() % 2 != 0) {
            body.push_back(0);
        }
    }
    bytes out{'R', 'I', 'F', 'F'};
    put_u32(out, static_cast<std::uint32_t>(body.size()));
    append(out, body);
    return out;
}

riff_chunk fmt_chunk(const wav_layout& l) {
    bytes f;
    const auto block_align = static_cast<std::uint16_t>(l.channels * (l.bits / 8));
    put_u16(f, l.extensible ? 0xFFFE : l.format_tag);
    put_u16(f, l.channels);
    put_u32(f, l.sample_rate);
    put_u32(f, block_align * l.sample_rate);
    put_u16(f, block_align);
    put_u16(f, l.bits);
    if (l.extensible) {
        put_u16(f, 22);
        put_u16(f, l.bits);
        put_u32(f, l.channels == 1 ? 0x4 : 0x3);
        // KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: the tag, then a fixed tail.
        put_u16(f, l.format_tag);
        for (const std::uint8_t b :
             {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}) {
            f.push_back(b);
        }
    }
    return {"fmt ", f};
}

void put_le(bytes& b, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
}

bytes wav_file(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
               std::uint32_t sample_rate) {
    // The 44-byte header for an empty data chunk, then the samples in place
    // and the two sizes set: one copy of a long sound, not three.
    bytes out = riff_wave({fmt_chunk({1, channels, sample_rate, 16, false}), {"data", {}}});
    const std::size_t header = out.size();
    out.reserve(header + 2 * pcm.size());
    for (const std::int16_t s : pcm) {
        put_u16(out, static_cast<std::uint16_t>(s));
    }
    const auto data_size = static_cast<std::uint32_t>(2 * pcm.size());
    tavrel::write_u32le(&out[4], static_cast<std::uint32_t>(header - 8) + data_size);
    tavrel::write_u32le(&out[header - 4], data_size);
    return out;
}

}  // namespace tavrel::testkit
