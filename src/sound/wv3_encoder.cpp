#include "sound/wv3_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sound/bytes.h"
#include "sound/side_by_side.h"
#include "sound/wv3_predictor.h"

namespace tavrel {

namespace {

constexpr std::size_t codes_per_half = wv3_codes_per_half;
constexpr std::size_t samples_per_half = wv3_samples_per_half;
constexpr unsigned control_count = 8 * 16;  // every filter with every shift
constexpr std::int64_t no_choice = std::numeric_limits<std::int64_t>::max();

// The history as the decoder holds it.
using history = wv3_history;

// The samples one half codes: 70 of them, `stride` apart (2 for a channel of
// interleaved stereo).
struct half_target {
    const std::int16_t* at;
    std::size_t stride;
    std::int32_t operator[](std::size_t k) const { return at[k * stride]; }
};

using coder = wv3_predictor;

// The decoder's prediction from the history: its step with a zero delta,
// wrapping as the decoder's does, since the history holds full 32-bit values.
inline std::int32_t prediction(const history& h, const coder& c) {
    return static_cast<std::int32_t>(wv3_next(h.hist1, h.hist2, c.k0, c.k1, 0));
}

// The decoder's own step under code d: the value it stores in the history.
inline std::uint32_t decoded_value(std::int32_t pred, const coder& c, std::int32_t d) {
    const auto nibble = static_cast<std::uint32_t>(d) & 15u;
    return wv3_delta(nibble << 28, c.shift) + static_cast<std::uint32_t>(pred);
}

// The stored sample is the value's low 16 bits, so a code is judged by it.
inline std::int64_t squared_error(std::int32_t target, std::uint32_t value) {
    const std::int64_t e = std::int64_t{target} - wv3_sample(value);
    return e * e;
}

// The code whose stored sample comes nearest the target; of two as near, the
// one whose full value is nearer, then the higher. Near the rails a value
// past 16 bits can store the nearer sample: from a prediction of 32,000, a
// step up to 32,768 stores -32,768. Where no code's value leaves 16 bits,
// that is the rounded quotient of the residual, held to -8 to 7.
inline std::int32_t nearest_code(std::int32_t target, std::int32_t pred, const coder& c) {
    const std::int64_t step = std::int64_t{1} << c.shift;
    const std::int64_t residual = std::int64_t{target} - pred;
    if (pred - 8 * step >= -32768 && pred + 7 * step <= 32767) {
        return static_cast<std::int32_t>(
            std::clamp<std::int64_t>((residual + step / 2) >> c.shift, -8, 7));
    }
    std::int32_t best = -8;
    std::int64_t best_error = std::numeric_limits<std::int64_t>::max();
    std::int64_t best_distance = best_error;
    for (std::int32_t d = -8; d <= 7; ++d) {
        const std::uint32_t v = decoded_value(pred, c, d);
        const std::int64_t error = squared_error(target, v);
        const std::int64_t distance = std::abs(std::int64_t{target} - static_cast<std::int32_t>(v));
        if (error < best_error || (error == best_error && distance <= best_distance)) {
            best = d;
            best_error = error;
            best_distance = distance;
        }
    }
    return best;
}

struct half_code {
    std::uint8_t control = 0;
    std::array<std::uint8_t, samples_per_half> nibbles{};
    history end{};
    std::int64_t error = no_choice;
};

// One half under one control byte, each code the nearest one. Gives up
// (no_choice) once the error reaches `limit`.
std::int64_t greedy_half(half_target t, unsigned control, history h, std::int64_t limit,
                         half_code& out) {
    const coder c = wv3_predictor_of(static_cast<std::uint8_t>(control));
    std::int64_t error = 0;
    for (std::size_t k = 0; k < samples_per_half; ++k) {
        const std::int32_t pred = prediction(h, c);
        const std::int32_t d = nearest_code(t[k], pred, c);
        const std::uint32_t v = decoded_value(pred, c, d);
        error += squared_error(t[k], v);
        if (error >= limit) {
            return no_choice;
        }
        out.nibbles[k] = static_cast<std::uint8_t>(d & 15);
        h = {v, h.hist1};
    }
    out.control = static_cast<std::uint8_t>(control);
    out.end = h;
    out.error = error;
    return error;
}

// A beam over the half's codes under one control byte: at each sample every
// kept path tries the nearest code and its neighbours, and the `beam_width`
// paths of least error so far go on. A code chosen for one sample changes the
// prediction of the next two, which the per-sample choice cannot weigh. Paths
// whose last two values lie in the same cells of a quarter step predict
// nearly alike from there on, so only the best of them is kept: the beam
// holds different futures, not copies of one.
// On the stereo tune over a noise floor, widths 16, 32 and 64 gain 1.4, 1.5
// and 1.6 dB over the per-half choice; neighbours two codes away add nothing.
constexpr std::size_t beam_width = 32;
constexpr std::int32_t beam_spread = 1;
constexpr std::size_t beam_tries = (2 * beam_spread + 1) * beam_width;

struct beam_node {
    history h;
    std::int64_t error;
    std::uint8_t parent;
    std::uint8_t nibble;
};

// The tried paths by the cells of their last two values, so that a path
// meets the one it merges with in a probe or two. A slot is taken when its
// stamp is the current sample's, so the table is never cleared.
class cell_table {
  public:
    static constexpr std::size_t slots = std::bit_ceil(4 * beam_tries);

    // The index of the path already in cells (c1, c2), or `fresh` after
    // entering it there.
    std::size_t find_or_add(std::int32_t c1, std::int32_t c2, std::uint32_t stamp,
                            std::size_t fresh) {
        const std::uint64_t key =
            std::uint64_t{static_cast<std::uint32_t>(c1)} << 32 | static_cast<std::uint32_t>(c2);
        std::size_t at =
            static_cast<std::size_t>((key * 0x9E37'79B9'7F4A'7C15u) >> 40) & (slots - 1);
        while (stamp_[at] == stamp) {
            if (key_[at] == key) {
                return path_[at];
            }
            at = (at + 1) & (slots - 1);
        }
        stamp_[at] = stamp;
        key_[at] = key;
        path_[at] = static_cast<std::uint8_t>(fresh);
        return fresh;
    }

  private:
    std::array<std::uint64_t, slots> key_{};
    std::array<std::uint32_t, slots> stamp_{};
    std::array<std::uint8_t, slots> path_{};
};
static_assert(beam_tries <= 256);

void beam_half(half_target t, unsigned control, history start, half_code& best) {
    const coder c = wv3_predictor_of(static_cast<std::uint8_t>(control));
    const std::uint32_t cell_shift = c.shift >= 2 ? c.shift - 2 : 0;
    const auto cell = [cell_shift](std::uint32_t v) {
        return static_cast<std::int32_t>(v) >> cell_shift;
    };
    std::array<std::array<std::uint8_t, beam_width>, samples_per_half> parent{};
    std::array<std::array<std::uint8_t, beam_width>, samples_per_half> nibble{};
    std::array<beam_node, beam_width> kept{};
    std::array<beam_node, beam_tries> tried{};
    cell_table cells;
    std::size_t kept_count = 1;
    kept[0] = {start, 0, 0, 0};
    for (std::size_t k = 0; k < samples_per_half; ++k) {
        std::size_t tried_count = 0;
        const auto stamp = static_cast<std::uint32_t>(k + 1);
        for (std::size_t i = 0; i < kept_count; ++i) {
            const history& h = kept[i].h;
            const std::int32_t pred = prediction(h, c);
            const std::int32_t q = nearest_code(t[k], pred, c);
            for (std::int32_t d = std::max(q - beam_spread, -8); d <= std::min(q + beam_spread, 7);
                 ++d) {
                const std::uint32_t v = decoded_value(pred, c, d);
                const std::int64_t error = kept[i].error + squared_error(t[k], v);
                if (error >= best.error) {
                    continue;  // no better than a whole half already found
                }
                const beam_node n{{v, h.hist1},
                                  error,
                                  static_cast<std::uint8_t>(i),
                                  static_cast<std::uint8_t>(d & 15)};
                const std::size_t at =
                    cells.find_or_add(cell(v), cell(h.hist1), stamp, tried_count);
                if (at == tried_count) {
                    tried[tried_count++] = n;
                } else if (error < tried[at].error) {
                    tried[at] = n;
                }
            }
        }
        if (tried_count == 0) {
            return;  // every path lost to the best half so far
        }
        kept_count = std::min(tried_count, beam_width);
        if (tried_count > beam_width) {
            std::nth_element(
                tried.begin(), tried.begin() + static_cast<std::ptrdiff_t>(beam_width),
                tried.begin() + static_cast<std::ptrdiff_t>(tried_count),
                [](const beam_node& a, const beam_node& b) { return a.error < b.error; });
        }
        for (std::size_t i = 0; i < kept_count; ++i) {
            kept[i] = tried[i];
            parent[k][i] = tried[i].parent;
            nibble[k][i] = tried[i].nibble;
        }
    }
    std::size_t at = 0;
    for (std::size_t i = 1; i < kept_count; ++i) {
        at = kept[i].error < kept[at].error ? i : at;
    }
    best.control = static_cast<std::uint8_t>(control);
    best.end = kept[at].h;
    best.error = kept[at].error;
    for (std::size_t k = samples_per_half; k-- > 0;) {
        best.nibbles[k] = nibble[k][at];
        at = parent[k][at];
    }
}

// Every filter with every shift, greedily; the previous half's choice goes
// first, so that its error cuts the other trials short. With look-ahead the
// six best control bytes are searched again by the beam, the best first so
// that its error cuts the other beams short; more than six gained under
// 0.02 dB on the tune.
half_code encode_half(half_target t, history h, std::uint8_t hint, wv3_search search) {
    constexpr std::size_t candidates = 6;
    std::array<std::uint8_t, candidates> best_controls{};
    std::array<std::int64_t, candidates> best_errors;
    best_errors.fill(no_choice);
    const std::size_t keep = search == wv3_search::look_ahead ? candidates : 1;

    half_code best;
    half_code trial;
    for (unsigned i = 0; i < control_count; ++i) {
        const unsigned control = i == 0 ? hint : (i == hint ? 0 : i);
        const std::int64_t e = greedy_half(t, control, h, best_errors[keep - 1], trial);
        if (e == no_choice) {
            continue;
        }
        if (e < best.error) {
            best = trial;
        }
        std::size_t at = keep - 1;
        while (at > 0 && best_errors[at - 1] > e) {
            best_errors[at] = best_errors[at - 1];
            best_controls[at] = best_controls[at - 1];
            --at;
        }
        best_errors[at] = e;
        best_controls[at] = static_cast<std::uint8_t>(control);
    }
    if (search == wv3_search::look_ahead) {
        for (std::size_t i = 0; i < keep && best_errors[i] != no_choice; ++i) {
            beam_half(t, best_controls[i], h, best);
        }
    }
    return best;
}

void put_half(const half_code& c, std::uint8_t* block, std::size_t half) {
    block[half] = c.control;
    std::uint8_t* codes = block + 2 + codes_per_half * half;
    for (std::size_t i = 0; i < codes_per_half; ++i) {
        codes[i] = static_cast<std::uint8_t>(c.nibbles[2 * i] | c.nibbles[2 * i + 1] << 4);
    }
}

}  // namespace

std::array<std::uint8_t, wv3_header_size> wv3_header(std::uint16_t channels,
                                                     std::uint16_t block_align,
                                                     std::uint32_t sample_rate,
                                                     std::uint32_t data_offset,
                                                     std::uint32_t block_count) {
    std::array<std::uint8_t, wv3_header_size> h{};
    std::memcpy(h.data(), wv3_magic, sizeof wv3_magic);
    write_u32le(&h[wv3_offset_of_data_offset], data_offset);
    write_u16le(&h[wv3_offset_of_channels], channels);
    write_u16le(&h[wv3_offset_of_block_align], block_align);
    write_u32le(&h[wv3_offset_of_sample_rate], sample_rate);
    write_u32le(&h[wv3_offset_of_block_count], block_count);
    return h;
}

bool encode_wv3(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                std::uint32_t sample_rate, std::uint16_t block_align, wv3_search search,
                std::vector<std::uint8_t>& out, unsigned threads) {
    if (!wv3_fits(samples)) {
        return false;
    }
    const auto block_count = static_cast<std::size_t>(wv3_blocks_of(samples));
    const auto header = wv3_header(channels, block_align, sample_rate, wv3_header_size,
                                   static_cast<std::uint32_t>(block_count));
    const std::size_t start = out.size();
    out.resize(start + wv3_header_size + wv3_block_size * block_count);
    std::copy(header.begin(), header.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    std::uint8_t* const blocks = out.data() + start + wv3_header_size;

    // Stereo halves are the two channels of the same 70 frames, each with its
    // own history, so the channels are coded side by side; mono halves are
    // consecutive and share one history, which ties every half to the one
    // before.
    const bool stereo = channels == 2;
    // A lane takes nothing from the heap, so it cannot fail.
    side_by_side(stereo ? 2 : 1, threads, [&](std::size_t lane) {
        history h{};
        std::uint8_t previous = 0;
        std::array<std::int16_t, wv3_samples_per_block> last{};  // the last block, padded
        for (std::size_t b = 0; b < block_count; ++b) {
            const std::size_t first = b * wv3_samples_per_block;
            const std::int16_t* in = pcm + first;
            if (samples - first < wv3_samples_per_block) {
                std::copy(in, pcm + samples, last.begin());
                in = last.data();
            }
            std::uint8_t* block = blocks + wv3_block_size * b;
            for (std::size_t half = stereo ? lane : 0; half < (stereo ? lane + 1 : 2); ++half) {
                const half_target t = stereo ? half_target{in + half, 2}
                                             : half_target{in + samples_per_half * half, 1};
                const half_code c = encode_half(t, h, previous, search);
                put_half(c, block, half);
                h = c.end;
                previous = c.control;
            }
        }
        return true;
    });
    return true;
}

}  // namespace tavrel
