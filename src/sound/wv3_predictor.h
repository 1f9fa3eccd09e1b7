// The WV3.0 predictor: a half's control byte and the predictor it selects, a
// channel's history, and one step of prediction. The decoder and the encoder
// both run it, so the encoder's choices are judged by exactly the decoder's
// arithmetic.
#pragma once

#include <cstdint>

#include "sound/wv3_filter_table.h"

namespace tavrel {

// A channel's history: its two most recent decoded values, in full 32 bits.
// It starts at zero and is never reset.
struct wv3_history {
    std::uint32_t hist1;  // the most recent decoded value
    std::uint32_t hist2;  // the one before it
};

// A half's control byte: the filter index in bits 4-7, the shift in bits 0-3.
inline constexpr unsigned wv3_filter_index(std::uint8_t control) {
    return control >> 4;
}
inline constexpr std::uint32_t wv3_shift(std::uint8_t control) {
    return control & 15u;
}

// The coefficients and shift a control byte selects, as the step takes them.
struct wv3_predictor {
    std::uint32_t k0;
    std::uint32_t k1;
    std::uint32_t shift;
};

// Only for a control byte whose filter index is below 8 (bit 7 clear).
inline wv3_predictor wv3_predictor_of(std::uint8_t control) {
    const wv3_filter& row = wv3_filter_table[wv3_filter_index(control)];
    return {static_cast<std::uint32_t>(row.k0), static_cast<std::uint32_t>(row.k1),
            wv3_shift(control)};
}

// The step works modulo 2^32 in unsigned arithmetic, so these must not
// promote to int.
static_assert(sizeof(int) <= sizeof(std::uint32_t));

// A 4-bit code held in bits 28-31 of `code` (the bits below zero), taken as a
// two's-complement number -8 to 7 and scaled by 2^shift. The arithmetic shift
// right does both at once: bit 31 is the sign, and with shift at most 15 no
// set bit falls off the bottom, so the result is exactly d * 2^shift.
inline std::uint32_t wv3_delta(std::uint32_t code, std::uint32_t shift) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(code) >> (28 - shift));
}

// The next decoded value from the two before it (hist1 the most recent), in
// full 32 bits. The weighted sum wraps modulo 2^32 rather than saturating;
// the prediction is its floor / 256, the arithmetic shift of the signed value.
inline std::uint32_t wv3_next(std::uint32_t hist1, std::uint32_t hist2, std::uint32_t k0,
                              std::uint32_t k1, std::uint32_t delta) {
    const std::uint32_t p = hist1 * k0 + hist2 * k1;
    const std::int32_t prediction = static_cast<std::int32_t>(p) >> 8;
    return delta + static_cast<std::uint32_t>(prediction);
}

// The stored sample is the value's low 16 bits, wrapping, never clamped.
inline std::int16_t wv3_sample(std::uint32_t value) {
    return static_cast<std::int16_t>(value);
}

}  // namespace tavrel
