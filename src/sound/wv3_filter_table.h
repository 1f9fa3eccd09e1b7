// The eight fixed second-order predictors of WV3.0 sounds.
#pragma once

#include <array>
#include <cstdint>

namespace tavrel {

struct wv3_filter {
    std::int16_t k0;  // weight of the most recent decoded value, in 1/256
    std::int16_t k1;  // weight of the value before it, in 1/256
};

// The format's coefficient pairs, indexed by a control byte's high nibble.
inline constexpr std::array<wv3_filter, 8> wv3_filter_table{{
    {0, 0},
    {240, 0},
    {128, -12},
    {192, -56},
    {320, -88},
    {460, -208},
    {392, -220},
    {488, -240},
}};

// Indices 0 to 7 are exactly the control bytes with bit 7 clear, which is
// what the decoder checks before indexing.
static_assert(wv3_filter_table.size() == 8);
// Filter 0 predicts nothing: a half under it is plain scaled codes.
static_assert(wv3_filter_table[0].k0 == 0 && wv3_filter_table[0].k1 == 0);
static_assert(wv3_filter_table[7].k0 == 488 && wv3_filter_table[7].k1 == -240);

}  // namespace tavrel
