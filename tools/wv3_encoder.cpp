/*
 * Turns 16-bit samples into WV3.0 entries by exhaustive search over filters and shifts. encode_wv3
 * pads and splits the samples, encode_half picks a control byte for each half block, try_half
 * finds the codes for one candidate, and wv3_entry puts the header in front. Predictions start
 * from decoded values, so the history one half leaves is the input of the next, and halves must be
 * encoded in order.
 */
#include "wv3_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <limits>

#include "sound/bytes.h"
#include "sound/wv3.h"

namespace tavrel::testkit {

namespace {

constexpr std::size_t header_size = 38;
constexpr std::size_t block_size = 72;
constexpr std::size_t codes_per_half = 35;
// Each code byte holds two samples, so two halves of 35 bytes and two control bytes fill the
// 72-byte block.
constexpr std::size_t samples_per_half = 2 * codes_per_half;

// The last two decoded values, newest in hist1, kept as wv3_next returns them and not as 16-bit
// samples.
struct history {
    std::uint32_t hist1 = 0;
    std::uint32_t hist2 = 0;
};

struct half_choice {
    std::uint8_t control = 0;
    std::array<std::uint8_t, samples_per_half> nibbles{};
    history end;
    // Starts at the maximum so that the first candidate is never cut short and replaces it.
    std::int64_t error = std::numeric_limits<std::int64_t>::max();
};

std::int64_t squared(std::int64_t x) {
    return x * x;
}

// Runs the decoder's own step over one half under one control byte, choosing
// each code greedily: the rounded residual and its two neighbours are tried
// against the 16-bit sample the decoder will store, so a value that would
// wrap past the sample range loses to one that does not.
half_choice try_half(const std::int16_t* target, std::uint8_t control, history h,
                     std::int64_t give_up_at) {
    const wv3_filter& row = wv3_filter_table[control >> 4];
    const auto k0 = static_cast<std::uint32_t>(row.k0);
    const auto k1 = static_cast<std::uint32_t>(row.k1);
    const unsigned shift = control & 15u;
    half_choice c;
    c.control = control;
    c.error = 0;
    for (std::size_t k = 0; k < samples_per_half; ++k) {
        // A step with delta 0 gives the bare prediction; the code has to supply the rest.
        const std::uint32_t base = wv3_next(h.hist1, h.hist2, k0, k1, 0);
        const std::int64_t residual =
            std::int64_t{target[k]} - std::int64_t{static_cast<std::int32_t>(base)};
        const std::int64_t step = std::int64_t{1} << shift;
        // Half a step is added away from zero before the division. With shift 4 and residual 40,
        // (40 + 8) / 16 gives 3, so 2, 3 and 4 are tried; residual 200 gives 13, clamped to 7, so
        // only 6 and 7 are.
        const std::int64_t rounded = std::clamp<std::int64_t>(
            (residual + (residual >= 0 ? step / 2 : -(step / 2))) / step, -8, 7);
        std::int64_t best_err = std::numeric_limits<std::int64_t>::max();
        std::uint32_t best_nibble = 0;
        std::uint32_t best_value = 0;
        for (std::int64_t d = std::max<std::int64_t>(rounded - 1, -8);
             d <= std::min<std::int64_t>(rounded + 1, 7); ++d) {
            // Two's complement in four bits: -3 becomes 13.
            const auto nibble = static_cast<std::uint32_t>(d) & 15u;
            const std::uint32_t v =
                wv3_next(h.hist1, h.hist2, k0, k1, wv3_delta(nibble << 28, shift));
            const std::int64_t err = squared(std::int64_t{target[k]} - wv3_sample(v));
            if (err < best_err) {
                best_err = err;
                best_nibble = nibble;
                best_value = v;
            }
        }
        c.nibbles[k] = static_cast<std::uint8_t>(best_nibble);
        c.error += best_err;
        // c.end is not set on this path, which is harmless because encode_half drops a candidate
        // whose error is not below the best.
        if (c.error >= give_up_at) {
            return c;  // already no better than the best choice so far
        }
        // The decoded value goes into the history, not the target, so the next prediction matches
        // the decoder's.
        h.hist2 = h.hist1;
        h.hist1 = best_value;
    }
    c.end = h;
    return c;
}

// Every filter and shift for one half; the history moves on as the chosen
// one leaves it.
void encode_half(const std::int16_t* target, history& h, std::uint8_t* control,
                 std::uint8_t* codes) {
    half_choice best;
    for (unsigned filter = 0; filter < wv3_filter_table.size(); ++filter) {
        for (unsigned shift = 0; shift < 16; ++shift) {
            half_choice c =
                try_half(target, static_cast<std::uint8_t>(filter << 4 | shift), h, best.error);
            // Strictly less, so on a tie the earlier filter and shift stay.
            if (c.error < best.error) {
                best = c;
            }
        }
    }
    *control = best.control;
    for (std::size_t i = 0; i < codes_per_half; ++i) {
        // The earlier sample takes the low four bits: codes 3 and 13 make 0xD3.
        codes[i] = static_cast<std::uint8_t>(best.nibbles[2 * i] | best.nibbles[2 * i + 1] << 4);
    }
    h = best.end;
}

}  // namespace

bytes wv3_entry(std::uint16_t channels, std::uint16_t block_align, std::uint32_t sample_rate,
                const bytes& blocks, std::uint32_t data_offset,
                std::optional<std::uint32_t> block_count) {
    bytes out(header_size, 0);
    const char magic[] = "WV3.0";
    // sizeof counts the closing zero, so six bytes are copied, right up to data_offset.
    for (std::size_t i = 0; i < sizeof magic; ++i) {
        out[i] = static_cast<std::uint8_t>(magic[i]);
    }
    write_u32le(&out[6], data_offset);
    write_u16le(&out[10], channels);
    write_u16le(&out[12], block_align);
    write_u32le(&out[14], sample_rate);
    write_u32le(&out[26],
                block_count.value_or(static_cast<std::uint32_t>(blocks.size() / block_size)));
    append(out, blocks);
    return out;
}

bytes encode_wv3(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                 std::uint32_t sample_rate) {
    const std::size_t per_block = 2 * samples_per_half;
    // Rounds up: 141 samples need two blocks of 140, and no samples give a bare header.
    const std::size_t block_count = (pcm.size() + per_block - 1) / per_block;
    std::vector<std::int16_t> padded(pcm);
    padded.resize(block_count * per_block, 0);

    bytes blocks(block_count * block_size, 0);
    // Lives across all blocks; resetting it per block would break the predictions.
    std::array<history, 2> hist{};
    std::array<std::int16_t, samples_per_half> target{};
    for (std::size_t b = 0; b < block_count; ++b) {
        const std::int16_t* in = padded.data() + b * per_block;
        std::uint8_t* block = blocks.data() + b * block_size;
        for (std::size_t h = 0; h < 2; ++h) {
            // Mono halves are consecutive runs of samples; stereo halves are
            // the two channels of the same frames.
            for (std::size_t k = 0; k < samples_per_half; ++k) {
                target[k] = channels == 2 ? in[2 * k + h] : in[samples_per_half * h + k];
            }
            // Mono runs one history through both halves; stereo keeps one per channel.
            history& state = hist[channels == 2 ? h : 0];
            // Control bytes sit at 0 and 1, codes from 2 and 37.
            encode_half(target.data(), state, block + h, block + 2 + codes_per_half * h);
        }
    }
    return wv3_entry(channels, static_cast<std::uint16_t>(2 * channels), sample_rate, blocks);
}

}  // namespace tavrel::testkit
