#include "support/decoder_model.h"

#include <algorithm>
#include <cstring>

#include "sound/bytes.h"
#include "sound/wv5a_delta_table.h"

namespace {

using tavrel::read_u16le;
using tavrel::read_u32le;
using tavrel::wv5a_delta_table;

// WV5A one sample at a time. Besides the format's own checks it refuses, as
// the decoder does, a sound whose riff_size would not fit 32 bits.
std::optional<model_samples> model_wv5a(const std::uint8_t* in, std::size_t size) {
    if (size < 18) {
        return std::nullopt;
    }
    const std::uint16_t channels = read_u16le(in + 4);
    const std::uint64_t pcm_bytes = std::uint64_t{read_u32le(in + 10)} * channels * 2;
    const auto code_count = static_cast<std::int32_t>(read_u32le(in + 14));
    if (pcm_bytes + 36 > UINT32_MAX) {
        return std::nullopt;
    }
    // The samples grow as they are written, so a huge frame_count costs
    // nothing here until a stream really fills it.
    const std::uint64_t sample_count = pcm_bytes / 2;
    model_samples out;
    out.reserve(std::min<std::uint64_t>(sample_count, 65536));
    std::size_t pos = 18;
    std::size_t written = 0;
    std::int16_t acc[2] = {0, 0};
    const auto write = [&](std::uint8_t index) {
        if (written == sample_count) {
            return false;
        }
        std::int16_t& a = acc[channels == 1 ? 0 : written % 2];
        a = static_cast<std::int16_t>(a + wv5a_delta_table[index]);
        out.push_back(a);
        ++written;
        return true;
    };
    for (std::int32_t run = 0; run < code_count; ++run) {
        if (pos >= size) {
            return std::nullopt;
        }
        const std::uint8_t code = in[pos++];
        if (code <= 1) {
            std::size_t n = 256;
            if (code == 0) {
                if (pos >= size) {
                    return std::nullopt;
                }
                n = in[pos] == 0 ? 1 : in[pos];
                ++pos;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (pos >= size || !write(in[pos++])) {
                    return std::nullopt;
                }
            }
        } else {
            std::size_t n = code;
            if (code == 3) {
                if (pos + 2 > size) {
                    return std::nullopt;
                }
                n = read_u16le(in + pos) == 0 ? 1 : read_u16le(in + pos);
                pos += 2;
            }
            if (pos >= size) {
                return std::nullopt;
            }
            const std::uint8_t index = in[pos++];
            for (std::size_t i = 0; i < n; ++i) {
                if (!write(index)) {
                    return std::nullopt;
                }
            }
        }
    }
    if (written != sample_count || pos != size) {
        return std::nullopt;
    }
    return out;
}

// WV3.0 one nibble at a time. Besides the format's own checks it refuses, as
// the decoder does, channel counts other than 1 and 2, filter indices past the
// table and more blocks than a WAV header can describe.
std::optional<model_samples> model_wv3(const std::uint8_t* in, std::size_t size) {
    static constexpr std::int32_t k[8][2] = {{0, 0},     {240, 0},    {128, -12},  {192, -56},
                                             {320, -88}, {460, -208}, {392, -220}, {488, -240}};
    if (size < 38 || std::memcmp(in, "WV3.0", 6) != 0) {
        return std::nullopt;
    }
    const std::uint32_t data_offset = read_u32le(in + 6);
    const std::uint16_t channels = read_u16le(in + 10);
    const std::uint32_t block_count = read_u32le(in + 26);
    if (size != std::uint64_t{data_offset} + 72 * std::uint64_t{block_count} ||
        (channels != 1 && channels != 2) || block_count > 15339168) {
        return std::nullopt;
    }
    model_samples out(140 * std::size_t{block_count});
    std::int32_t hist[2][2] = {{0, 0}, {0, 0}};  // per channel: hist1, hist2
    for (std::size_t b = 0; b < block_count; ++b) {
        const std::uint8_t* block = in + data_offset + 72 * b;
        for (int h = 0; h < 2; ++h) {
            const int shift = block[h] & 15;
            const int filter = block[h] >> 4;
            if (filter >= 8) {
                return std::nullopt;
            }
            std::int32_t* hs = hist[channels == 2 ? h : 0];
            for (int i = 0; i < 70; ++i) {
                const std::uint8_t byte = block[2 + 35 * h + i / 2];
                const int nibble = i % 2 == 0 ? byte & 15 : byte >> 4;
                const std::int32_t delta = (nibble >= 8 ? nibble - 16 : nibble) * (1 << shift);
                const std::int64_t sum =
                    std::int64_t{hs[0]} * k[filter][0] + std::int64_t{hs[1]} * k[filter][1];
                const auto p = static_cast<std::int32_t>(static_cast<std::uint32_t>(sum));
                const std::int32_t prediction = p >> 8;  // floor of p / 256
                const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(delta) +
                                                         static_cast<std::uint32_t>(prediction));
                hs[1] = hs[0];
                hs[0] = v;
                const std::size_t at = channels == 1 ? 70 * h + i : 2 * i + h;
                out[140 * b + at] = static_cast<std::int16_t>(v);
            }
        }
    }
    return out;
}

}  // namespace

std::optional<model_samples> model_decode(const std::uint8_t* in, std::size_t size) {
    if (size < 4) {
        return std::nullopt;
    }
    return std::memcmp(in, "WV5A", 4) == 0 ? model_wv5a(in, size) : model_wv3(in, size);
}
