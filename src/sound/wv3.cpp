// WV3.0 sounds: 4-bit block ADPCM with eight fixed second-order predictors.
//
// The header and block layout are in wv3_format.h.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/wv3_format.h"
#include "sound/wv3_predictor.h"

namespace tavrel {

namespace {

constexpr std::uint32_t header_size = wv3_header_size;
constexpr std::uint32_t block_size = wv3_block_size;
constexpr std::uint32_t codes_per_half = wv3_codes_per_half;
constexpr std::uint32_t samples_per_half = wv3_samples_per_half;
constexpr std::uint32_t samples_per_block = wv3_samples_per_block;
constexpr std::uint32_t max_block_count = wv3_max_block_count;

using history = wv3_history;
using half_filter = wv3_predictor;

// Filter indices 8 to 15 are exactly the control bytes with bit 7 set.
bool filters_valid(const std::uint8_t* blocks, std::uint32_t block_count) {
    unsigned seen = 0;
    for (std::uint32_t b = 0; b < block_count; ++b) {
        seen |= blocks[block_size * std::size_t{b}] | blocks[block_size * std::size_t{b} + 1];
    }
    return (seen & 0x80u) == 0;
}

// A half's 35 code bytes as nine little-endian words: eight of four bytes and
// a last one of three. Sample j of a word is its nibble j, low nibble first.
constexpr std::uint32_t words_per_half = 9;

inline std::uint32_t code_word(const std::uint8_t* codes, std::uint32_t w) {
    return w < 8 ? read_u32le(codes + 4 * w)
                 : std::uint32_t{codes[32]} | std::uint32_t{codes[33]} << 8 |
                       std::uint32_t{codes[34]} << 16;
}

inline std::uint32_t codes_in_word(std::uint32_t w) {
    return w < 8 ? 8 : 6;
}

// Nibble j of the word moved to bits 28-31 with the bits below cleared, the
// form wv3_delta takes.
inline std::uint32_t code_high(std::uint32_t word, std::uint32_t j) {
    return (word << (28 - 4 * j)) & 0xF000'0000u;
}

inline void step(history& h, const half_filter& f, std::uint32_t code, std::int16_t* out) {
    const std::uint32_t v = wv3_next(h.hist1, h.hist2, f.k0, f.k1, wv3_delta(code, f.shift));
    h.hist2 = h.hist1;
    h.hist1 = v;
    *out = wv3_sample(v);
}

// Each decoded value waits for the one before it, so a half's time is the
// length of that chain. Two changes shorten it, neither changing a result.
// The coefficients are compile-time constants, so products become shifts and
// adds or a cheaper multiply. And the chain carries the prediction q rather
// than the value v = delta + q: since products distribute modulo 2^32,
// hist1 * k0 + hist2 * k1 = q * k0 + (delta * k0 + hist2 * k1), and the
// bracket is ready a step early, so only a product, an add and the shift
// stand between one prediction and the next.
template <unsigned filter>
struct channel {
    static constexpr auto k0 = static_cast<std::uint32_t>(wv3_filter_table[filter].k0);
    static constexpr auto k1 = static_cast<std::uint32_t>(wv3_filter_table[filter].k1);

    std::uint32_t shift;
    std::uint32_t q;      // prediction of the most recent value
    std::uint32_t rest;   // the weighted sum of the next step, less q * k0
    std::uint32_t hist1;  // the most recent value, full 32 bits
    std::uint32_t hist2;  // the one before it

    channel(std::uint32_t s, history h)
        : shift(s), q(h.hist1), rest(h.hist2 * k1), hist1(h.hist1), hist2(h.hist2) {}

    history end() const { return {hist1, hist2}; }

    void step(std::uint32_t code, std::int16_t* out) {
        const std::uint32_t delta = wv3_delta(code, shift);
        const std::uint32_t p = q * k0 + rest;
        q = static_cast<std::uint32_t>(static_cast<std::int32_t>(p) >> 8);
        const std::uint32_t v = delta + q;
        rest = delta * k0 + hist1 * k1;
        hist2 = hist1;
        hist1 = v;
        *out = wv3_sample(v);
    }
};

// One mono half into out[0..69]: a single serial chain, each value waiting
// for the one before.
template <unsigned filter>
history mono_half(const std::uint8_t* codes, std::uint32_t shift, history h, std::int16_t* out) {
    channel<filter> c(shift, h);
    for (std::uint32_t w = 0; w < words_per_half; ++w) {
        const std::uint32_t word = code_word(codes, w);
        for (std::uint32_t j = 0; j < codes_in_word(w); ++j) {
            c.step(code_high(word, j), out + 8 * w + j);
        }
    }
    return c.end();
}

// Both halves of a stereo block at once: the channels' chains are
// independent, so interleaving them lets the two run side by side. There the
// count of operations matters more than the length of either chain, and
// constant coefficients gain nothing measurable, so one loop serves all.
inline void decode_stereo_block(const std::uint8_t* block, history& left, history& right,
                                std::int16_t* out) {
    const half_filter fl = wv3_predictor_of(block[0]);
    const half_filter fr = wv3_predictor_of(block[1]);
    const std::uint8_t* codes_l = block + 2;
    const std::uint8_t* codes_r = block + 2 + codes_per_half;
    history l = left;
    history r = right;
    for (std::uint32_t w = 0; w < words_per_half; ++w) {
        const std::uint32_t word_l = code_word(codes_l, w);
        const std::uint32_t word_r = code_word(codes_r, w);
        for (std::uint32_t j = 0; j < codes_in_word(w); ++j) {
            step(l, fl, code_high(word_l, j), out + 2 * (8 * w + j));
            step(r, fr, code_high(word_r, j), out + 2 * (8 * w + j) + 1);
        }
    }
    left = l;
    right = r;
}

// One instance per filter, picked once per half by the control byte's high
// nibble.
using mono_half_fn = history (*)(const std::uint8_t*, std::uint32_t, history, std::int16_t*);

template <std::size_t... f>
constexpr std::array<mono_half_fn, 8> mono_halves(std::index_sequence<f...>) {
    return {&mono_half<f>...};
}

constexpr std::array<mono_half_fn, 8> mono_half_of = mono_halves(std::make_index_sequence<8>());
static_assert(wv3_filter_table.size() == mono_half_of.size());

// Only called once every control byte is known to have a filter index below 8.
history decode_mono_half(const std::uint8_t* half_codes, std::uint8_t control, history h,
                         std::int16_t* out) {
    return mono_half_of[wv3_filter_index(control)](half_codes, wv3_shift(control), h, out);
}

}  // namespace

bool decode_wv3(sound_entry* entry, const pcm_sink* sink) {
    const std::uint8_t* in = entry->input;
    const std::uint32_t input_size = entry->input_size;
    if (input_size < header_size) {
        return false;
    }
    // Byte by byte and case-sensitive, the zero byte included.
    if (std::memcmp(in, wv3_magic, sizeof wv3_magic) != 0) {
        return false;
    }
    const std::uint32_t data_offset = read_u32le(in + wv3_offset_of_data_offset);
    const std::uint32_t block_count = read_u32le(in + wv3_offset_of_block_count);
    // In 64 bits the sum cannot wrap onto a small entry size; equality also
    // proves every block lies inside the entry, so decoding needs no checks.
    if (std::uint64_t{input_size} !=
        std::uint64_t{data_offset} + std::uint64_t{block_size} * block_count) {
        return false;
    }
    // Sample positions are defined for one and two channels only.
    const std::uint16_t channels = read_u16le(in + wv3_offset_of_channels);
    if (channels != 1 && channels != 2) {
        return false;
    }
    if (block_count > max_block_count) {
        return false;
    }
    // A filter index past the table would otherwise surface mid-decode, after
    // the buffer exists; two bytes per block settle it up front.
    const std::uint8_t* blocks = in + data_offset;
    if (!filters_valid(blocks, block_count)) {
        return false;
    }

    const std::uint32_t pcm_size = 2 * samples_per_block * block_count;
    std::int16_t* pcm = allocate_pcm(entry, pcm_size);
    if (pcm == nullptr) {
        return false;
    }
    entry->pcm = pcm;
    entry->pcm_size = pcm_size;
    fill_wav_header(entry, channels, read_u32le(in + wv3_offset_of_sample_rate),
                    read_u16le(in + wv3_offset_of_block_align));

    // Histories start at zero and are never reset, not per block, not per half.
    // A sink takes the samples in stretches of whole blocks; without one, one
    // stretch holds them all.
    constexpr std::uint32_t blocks_per_stretch = pcm_stretch_bytes / (2 * samples_per_block);
    static_assert(blocks_per_stretch >= 1);
    const std::uint32_t stretch = sink != nullptr ? blocks_per_stretch : block_count;
    history h{0, 0};  // the one channel's, or the left one's
    history right{0, 0};
    for (std::uint32_t first = 0; first < block_count; first += stretch) {
        const std::uint32_t end = first + std::min(stretch, block_count - first);
        if (channels == 1) {
            for (std::uint32_t b = first; b < end; ++b) {
                const std::uint8_t* block = blocks + block_size * std::size_t{b};
                std::int16_t* out = pcm + samples_per_block * std::size_t{b};
                h = decode_mono_half(block + 2, block[0], h, out);
                h = decode_mono_half(block + 2 + codes_per_half, block[1], h,
                                     out + samples_per_half);
            }
        } else {
            for (std::uint32_t b = first; b < end; ++b) {
                decode_stereo_block(blocks + block_size * std::size_t{b}, h, right,
                                    pcm + samples_per_block * std::size_t{b});
            }
        }
        if (sink != nullptr) {
            sink->take(sink->context, pcm + samples_per_block * std::size_t{first},
                       2 * samples_per_block * (end - first));
        }
    }
    return true;
}

}  // namespace tavrel
