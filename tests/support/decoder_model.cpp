#include "support/decoder_model.h"

#include <algorithm>
#include <cstring>

#include "sound/bytes.h"

namespace {

using tavrel::read_u16le;
using tavrel::read_u32le;

// The model's own copy of the WV5A deltas, as the format lists them for
// indices 0 to 127; index 128 + i selects the negative of index i.
// clang-format off
constexpr std::int16_t wv5a_listed_deltas[128] = {
    0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 13, 14, 16, 18, 20, 22,
    25, 27, 30, 33, 36, 39, 42, 46, 49, 53, 58, 62, 67, 72, 78, 83,
    90, 96, 103, 110, 118, 127, 135, 145, 155, 165, 177, 188, 201, 215, 229, 244,
    260, 278, 296, 315, 336, 358, 381, 406, 432, 460, 489, 521, 554, 590, 627, 667,
    710, 755, 803, 854, 908, 966, 1027, 1092, 1161, 1235, 1313, 1395, 1483, 1577, 1676, 1782,
    1894, 2013, 2139, 2273, 2416, 2568, 2729, 2900, 3082, 3275, 3480, 3698, 3930, 4176, 4437, 4715,
    5010, 5323, 5656, 6010, 6386, 6785, 7209, 7659, 8138, 8647, 9187, 9761, 10370, 11018, 11706, 12437,
    13214, 14039, 14915, 15846, 16836, 17886, 19003, 20189, 21449, 22788, 24210, 25721, 27326, 29031, 30842, 32767,
};
// clang-format on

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
        a = static_cast<std::int16_t>(a + model_wv5a_delta(index));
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

std::int16_t model_wv5a_delta(std::uint8_t index) {
    const std::int16_t listed = wv5a_listed_deltas[index % 128];
    return index < 128 ? listed : static_cast<std::int16_t>(-listed);
}

std::optional<model_samples> model_decode(const std::uint8_t* in, std::size_t size) {
    if (size < 4) {
        return std::nullopt;
    }
    return std::memcmp(in, "WV5A", 4) == 0 ? model_wv5a(in, size) : model_wv3(in, size);
}
