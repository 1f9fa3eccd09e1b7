#include "sound/wv3_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "sound/bytes.h"
#include "sound/side_by_side.h"
#include "sound/wv3_lanes.h"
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
    // Error above distance in one number, both below 2^32 (a distance of a
    // 16-bit target from a 32-bit value), so that one comparison orders them;
    // a later code as near replaces the earlier, so the higher is taken.
    std::int32_t best = -8;
    std::uint64_t best_key = ~std::uint64_t{0};
    for (std::int32_t d = -8; d <= 7; ++d) {
        const std::uint32_t v = decoded_value(pred, c, d);
        const auto error = static_cast<std::uint64_t>(squared_error(target, v));
        const auto distance = static_cast<std::uint64_t>(
            std::abs(std::int64_t{target} - static_cast<std::int32_t>(v)));
        const std::uint64_t key = error << 32 | distance;
        const bool nearer = key <= best_key;
        best = nearer ? d : best;
        best_key = nearer ? key : best_key;
    }
    return best;
}

struct half_code {
    std::uint8_t control = 0;
    std::array<std::uint8_t, samples_per_half> nibbles{};
    history end{};
    std::int64_t error = no_choice;
};

// W candidates side by side: lane j of each vector below is kept path i + j
// of the beam, all under the beam's one control byte. GCC and clang turn the
// operators into the host's vector instructions (SSE2, WebAssembly SIMD128,
// ...) or into plain scalar code, lane by lane. Each lane does exactly the
// scalar step's arithmetic (32-bit wrapping values, the stored sample's low
// 16 bits), and what the lanes compute is then taken try by try in the
// paths' own order, by the same rules as one at a time, so no width can
// change a byte. Width 1 is the scalar build.
template <std::size_t W>
struct lanes;
template <>
struct lanes<1> {
    typedef std::int32_t i32 __attribute__((vector_size(4)));
    typedef std::uint32_t u32 __attribute__((vector_size(4)));
    typedef std::uint64_t u64 __attribute__((vector_size(8)));
};
template <>
struct lanes<4> {  // one 128-bit register: SSE2's and SIMD128's width
    typedef std::int32_t i32 __attribute__((vector_size(16)));
    typedef std::uint32_t u32 __attribute__((vector_size(16)));
    typedef std::uint64_t u64 __attribute__((vector_size(32)));
};

// Vectors go to and from arrays through these, never by value through a
// function, whose passing of wide vectors would differ by target.
template <typename V, typename T>
inline void load(V& v, const T* from) {
    static_assert(sizeof v % sizeof *from == 0);
    std::memcpy(&v, from, sizeof v);
}
template <typename V, typename T>
inline void store(T* to, const V& v) {
    std::memcpy(to, &v, sizeof v);
}

// True when no lane of a comparison's result is 0 (each is 0 or all ones).
template <typename V>
inline bool every_lane(const V& m) {
    using word = std::conditional_t<sizeof m % 8 == 0, std::uint64_t, std::uint32_t>;
    std::array<word, sizeof m / sizeof(word)> w;
    std::memcpy(w.data(), &m, sizeof m);
    word all = ~word{0};
    for (const word x : w) {
        all &= x;
    }
    return all == ~word{0};
}

// One half under one control byte, each code the nearest one. Gives up
// (no_choice) once the error reaches `limit`.
std::int64_t greedy_half(half_target t, unsigned control, history h, std::int64_t limit,
                         half_code& out) {
    const coder c = wv3_predictor_of(static_cast<std::uint8_t>(control));
    const std::int32_t step = std::int32_t{1} << c.shift;
    const std::int32_t low_p = -32768 + 8 * step;  // nearest_code's quick path, in 32 bits
    const std::int32_t high_p = 32767 - 7 * step;
    std::int64_t error = 0;
    for (std::size_t k = 0; k < samples_per_half; ++k) {
        const std::int32_t target = t[k];
        const std::int32_t pred = prediction(h, c);
        const std::int32_t d = pred >= low_p && pred <= high_p
                                   ? std::clamp((target - pred + step / 2) >> c.shift, -8, 7)
                                   : nearest_code(target, pred, c);
        const std::uint32_t v =
            (static_cast<std::uint32_t>(d) << c.shift) + static_cast<std::uint32_t>(pred);
        const auto e = static_cast<std::uint32_t>(target - wv3_sample(v));
        error += e * e;  // below 2^32: the sample and the target are 16-bit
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
constexpr std::size_t beam_width = wv3_beam_width;
constexpr std::int32_t beam_spread = 1;
constexpr std::size_t beam_codes = 2 * beam_spread + 1;
constexpr std::size_t beam_tries = beam_codes * beam_width;
static_assert(beam_tries == wv3_beam_tries);

// The tried paths by the cells of their last two values, so that a try
// meets the path it merges with at once. Nearly always every try of a sample
// and the value before it lie within a square of 64 cells a side around the
// target and the one before it (within 32 on the tune), which a direct table
// takes; otherwise this hash table does, probing from the key's hash. Both
// find the same path for the same cells. Its entries are stamped with the
// sample they were made for, so it is never cleared.
class cell_table {
  public:
    static constexpr std::size_t slots = std::bit_ceil(4 * beam_tries);

    // The index of the path already in cells (c1, c2), or `fresh` after
    // entering it there.
    std::size_t find_or_add(std::int32_t c1, std::int32_t c2, std::uint64_t stamp,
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
    std::array<std::uint64_t, slots> stamp_{};
    std::array<std::uint8_t, slots> path_{};
};
static_assert(beam_tries <= 256 && beam_codes <= 4 && 4 * beam_width <= 256);  // indices in a byte

constexpr std::int32_t window = 64;  // cells a side of the direct table

// What the beams of a channel share, on the stack (the encoder takes nothing
// from the heap but its output). The direct table, at (cell of the value -
// corner) * window + (cell of the one before - corner), is never cleared, as
// every place read at a sample is first written there; past the square is
// the spare place, where the tries that do not go on are sent. The hash
// table's stamp runs on from beam to beam. Below them, a beam's tried paths
// in the order they were first entered.
constexpr std::size_t spare_place = window * window;
constexpr std::size_t junk_path = beam_tries;  // the tries that do not go on

struct beam_space {
    std::array<std::uint8_t, spare_place + 1> first;
    cell_table hashed;
    std::uint64_t stamp = 0;
    std::array<std::uint64_t, beam_tries> order{};
};

// A tried path for the selection: error * 256 + its index, ordered by the
// error alone.
inline bool less_error(std::uint64_t a, std::uint64_t b) {
    return a >> 8 < b >> 8;
}

// One step of the selection below on [first, last): the median of the
// second, middle and last entries moved to the front as the pivot, then the
// rest split around it by two scans that meet, the left one stopping at
// entries not below the pivot, the right one at entries not above it, each
// pair of stops swapped. The stops are found first, without branches, then
// swapped pairwise while they have not crossed. Returns where the right part
// begins.
std::size_t split_at_median(std::uint64_t* x, std::size_t first, std::size_t last) {
    const std::size_t a = first + 1;
    const std::size_t b = first + (last - first) / 2;
    const std::size_t c = last - 1;
    std::size_t median;
    if (less_error(x[a], x[b])) {
        median = less_error(x[b], x[c]) ? b : less_error(x[a], x[c]) ? c : a;
    } else {
        median = less_error(x[a], x[c]) ? a : less_error(x[b], x[c]) ? c : b;
    }
    std::swap(x[first], x[median]);
    // Not below the pivot's error, not above it.
    const std::uint64_t low = x[first] >> 8 << 8;
    const std::uint64_t high = low | 0xFF;
    std::array<std::uint8_t, beam_tries> left;    // stops of the left scan, rising
    std::array<std::uint8_t, beam_tries> rising;  // stops of the right scan, rising
    std::size_t lefts = 0;
    std::size_t rights = 0;
    for (std::size_t p = first + 1; p < last; ++p) {
        left[lefts] = static_cast<std::uint8_t>(p);
        rising[rights] = static_cast<std::uint8_t>(p);
        lefts += x[p] >= low ? 1 : 0;
        rights += x[p] <= high ? 1 : 0;
    }
    const auto right = [&](std::size_t i) { return rising[rights - 1 - i]; };
    // The median of three leaves an entry on each side of the pivot, so each
    // scan stops at least once.
    std::size_t i = 0;
    while (i < lefts && i < rights && left[i] < right(i)) {
        std::swap(x[left[i]], x[right(i)]);
        ++i;
    }
    // After i swaps the left scan stops at its next stop, or at the place of
    // the last swap on the right, which now holds an entry not below the pivot.
    if (i == 0) {
        return left[0];
    }
    return i < lefts ? std::min<std::size_t>(left[i], right(i - 1)) : right(i - 1);
}

// The same library's way out when the splits go too deep: a heap of the
// entries before the place, by error, the largest on top (h[0]; the children
// of h[i] are h[2i + 1] and h[2i + 2]), that every later entry of lower error
// replaces at the top. Signed indices, as there: (0 - 1) / 2 is 0.
// Sinks a hole from `hole` down to the bottom of the heap of `length`, always
// into the larger child (the right one unless the left is larger), then
// lifts `value` from there while its parent is smaller.
void sink_and_lift(std::uint64_t* h, std::ptrdiff_t hole, std::ptrdiff_t length,
                   std::uint64_t value) {
    const std::ptrdiff_t top = hole;
    std::ptrdiff_t child = hole;
    while (child < (length - 1) / 2) {
        child = 2 * (child + 1);
        if (less_error(h[child], h[child - 1])) {
            --child;
        }
        h[hole] = h[child];
        hole = child;
    }
    if ((length & 1) == 0 && child == (length - 2) / 2) {
        child = 2 * (child + 1);
        h[hole] = h[child - 1];
        hole = child - 1;
    }
    std::ptrdiff_t parent = (hole - 1) / 2;
    while (hole > top && less_error(h[parent], value)) {
        h[hole] = h[parent];
        hole = parent;
        parent = (hole - 1) / 2;
    }
    h[hole] = value;
}

// The place's entry and those before it as that heap over h[0, middle) of
// h[0, length); the place's entry (the heap's top) then goes to h[middle - 1].
void heap_select(std::uint64_t* h, std::ptrdiff_t middle, std::ptrdiff_t length) {
    if (middle >= 2) {
        for (std::ptrdiff_t parent = (middle - 2) / 2;; --parent) {
            sink_and_lift(h, parent, middle, h[parent]);
            if (parent == 0) {
                break;
            }
        }
    }
    for (std::ptrdiff_t i = middle; i < length; ++i) {
        if (less_error(h[i], h[0])) {
            const std::uint64_t value = h[i];
            h[i] = h[0];
            sink_and_lift(h, 0, middle, value);
        }
    }
    std::swap(h[0], h[middle - 1]);
}

// The beam_width tried paths of least error to the front of x[0, n), in
// exactly the order the GNU C++ library's nth_element leaves them: its
// introselect splits as above until at most three entries are left around the
// place (the beam_width-th), then sorts those by insertion; after twice
// log2(n) splits it takes the heap above instead. Where errors tie, which
// paths go on and in which order is decided by that order, and every --best
// sound written so far was searched with it; now no build's library decides.
// Inlined in the beam, which calls it at nearly every sample.
[[gnu::always_inline]] inline void select_kept(std::uint64_t* x, std::size_t n) {
    std::size_t first = 0;
    std::size_t last = n;
    const std::size_t nth = beam_width;
    std::size_t depth = 2 * static_cast<std::size_t>(std::bit_width(n) - 1);
    while (last - first > 3) {
        if (depth == 0) {
            heap_select(x + first, static_cast<std::ptrdiff_t>(nth - first + 1),
                        static_cast<std::ptrdiff_t>(last - first));
            return;
        }
        --depth;
        const std::size_t cut = split_at_median(x, first, last);
        if (cut <= nth) {
            first = cut;
        } else {
            last = cut;
        }
    }
    for (std::size_t i = first + 1; i < last; ++i) {  // stable: the later of equals stays later
        const std::uint64_t v = x[i];
        std::size_t j = i;
        for (; j > first && less_error(v, x[j - 1]); --j) {
            x[j] = x[j - 1];
        }
        x[j] = v;
    }
}

}  // namespace

void wv3_select_kept(std::uint64_t* x, std::size_t n) {
    select_kept(x, n);
}

namespace {

// The beam's paths are held field by field. The kept paths are evaluated W at
// a time (lane j: kept path i + j, all under the beam's one control byte),
// each with its three codes; then the tries are entered one by one, path by
// path and code by code upwards, as a plain loop over them would: the merge
// keeps the first of equal errors, and the selection of the paths that go on
// sees the tries in that order.
template <std::size_t W>
void beam_half(half_target t, unsigned control, history start, beam_space& space, half_code& best) {
    using i32 = typename lanes<W>::i32;
    using u32 = typename lanes<W>::u32;
    using u64 = typename lanes<W>::u64;
    static_assert(beam_width % W == 0);
    const coder c = wv3_predictor_of(static_cast<std::uint8_t>(control));
    const std::uint32_t cell_shift = c.shift >= 2 ? c.shift - 2 : 0;
    const auto cell = [cell_shift](std::uint32_t v) {
        return static_cast<std::int32_t>(v) >> cell_shift;
    };
    const std::int32_t step = std::int32_t{1} << c.shift;
    const std::int32_t low_p = -32768 + 8 * step;  // as in nearest_code's quick path
    const std::int32_t high_p = 32767 - 7 * step;
    alignas(64) std::array<std::int32_t, W> lane_index;
    for (std::size_t j = 0; j < W; ++j) {
        lane_index[j] = static_cast<std::int32_t>(j);
    }
    i32 lane;
    load(lane, lane_index.data());
    // Written at each sample for the paths kept, read back only for those.
    std::array<std::array<std::uint8_t, beam_width>, samples_per_half> parent;
    std::array<std::array<std::uint8_t, beam_width>, samples_per_half> nibble;
    // The kept paths: their two last values, their error * 256 + their index
    // * 4 (a try's own number less its code's), and the room their error
    // leaves below the best whole half found: a try goes on when its square
    // is below it. The lanes past the last kept path read what earlier
    // samples left there, never an undefined value.
    alignas(64) std::array<std::uint32_t, beam_width> kept1{};
    alignas(64) std::array<std::uint32_t, beam_width> kept2{};
    alignas(64) std::array<std::uint32_t, beam_width> kept_room{};
    alignas(64) std::array<std::uint64_t, beam_width> kept_key{};
    // Kept path i's try of code q - 1 + o: at [o][i] its value and its place
    // in the direct table or, when it does not go on (its code does not
    // exist or its error reaches the bound), the spare one; as try g = o *
    // beam_width + i, error * 256 + kept path * 4 + o, its key. After the
    // merge the first try in each place holds the least key there, and the
    // junk path's entry past them the tries that do not go on.
    alignas(64) std::array<std::array<std::uint32_t, beam_width>, beam_codes> try_value;
    alignas(64) std::array<std::array<std::int32_t, beam_width>, beam_codes> try_place;
    alignas(64) std::array<std::uint64_t, beam_tries + 1> try_key;
    try_key[junk_path] = 0;
    alignas(64) std::array<std::int32_t, beam_width> try_code;
    alignas(64) std::array<std::uint32_t, beam_width> last1;  // the kept paths' last values
    // The tried paths by their least keys, in the order they were first
    // entered, and their first tries.
    std::array<std::uint64_t, beam_tries>& order = space.order;
    std::array<std::uint8_t, beam_tries> opening;
    // The room fits 32 bits: the trials include filter 0 under shift 12,
    // which predicts nothing and stores every sample within 4,095 (codes -8
    // to 7 times 4,096), so the best half found never errs by 2^32.
    const std::int64_t bound = best.error;
    static_assert(samples_per_half * 4095 * 4095 < std::uint64_t{1} << 32);
    const auto room = [bound](std::int64_t error) {
        return static_cast<std::uint32_t>(bound - error);
    };
    std::size_t kept_count = 1;
    kept1[0] = start.hist1;
    kept2[0] = start.hist2;
    kept_key[0] = 0;
    kept_room[0] = room(0);
    for (std::size_t k = 0; k < samples_per_half; ++k) {
        const std::int32_t target = t[k];
        // The tries and the values before them lie a few steps around the
        // target and the one before it.
        const std::int32_t corner1 = cell(static_cast<std::uint32_t>(target)) - window / 2;
        const std::int32_t corner2 =
            cell(static_cast<std::uint32_t>(k == 0 ? static_cast<std::int32_t>(start.hist1)
                                                   : t[k - 1])) -
            window / 2;
        i32 outside{};
        // The groups from the last: see the direct table below.
        for (std::size_t i = (kept_count + W - 1) / W * W; i != 0;) {
            i -= W;
            u32 h1, h2, r;
            u64 base;
            load(h1, &kept1[i]);
            load(h2, &kept2[i]);
            load(r, &kept_room[i]);
            load(base, &kept_key[i]);
            const i32 pred = __builtin_convertvector(h1 * c.k0 + h2 * c.k1, i32) >> 8;
            i32 q = (target - pred + step / 2) >> c.shift;
            q = q < -8 ? -8 : q;
            q = q > 7 ? 7 : q;
            const i32 quick = (pred >= low_p) & (pred <= high_p);
            // When every lane is quick the loop below would change nothing.
            if (!every_lane(quick)) {
                for (std::size_t j = 0; j < W; ++j) {
                    if (!quick[j]) {
                        q[j] = nearest_code(target, pred[j], c);
                    }
                }
            }
            store(&try_code[i], q);
            store(&last1[i], h1);
            const i32 real = lane < static_cast<std::int32_t>(kept_count - i);
            const i32 cell2 = (__builtin_convertvector(h1, i32) >> cell_shift) - corner2;
            outside |= real & ((cell2 < 0) | (cell2 >= window));
            for (std::size_t o = 0; o < beam_codes; ++o) {
                const i32 d = q + static_cast<std::int32_t>(o) - beam_spread;
                const u32 v = (__builtin_convertvector(d, u32) << c.shift) +
                              __builtin_convertvector(pred, u32);
                const u32 e = __builtin_convertvector(
                    target - (__builtin_convertvector(v << 16, i32) >> 16), u32);
                const u32 square = e * e;
                i32 on = square < r;
                const i32 cell1 = (__builtin_convertvector(v, i32) >> cell_shift) - corner1;
                if (o == 0) {
                    outside |= real & (cell1 < 0);
                    on &= d >= -8;
                } else if (o == beam_codes - 1) {
                    outside |= real & (cell1 >= window);
                    on &= d <= 7;
                }
                const i32 place = (cell1 * window + cell2) & (window * window - 1);
                store(&try_value[o][i], v);
                store(&try_key[o * beam_width + i],
                      base + (__builtin_convertvector(square, u64) << 8 | o));
                store(&try_place[o][i], on ? place : static_cast<std::int32_t>(spare_place));
            }
            // Written backwards, try by try, each place of the direct table
            // ends up naming the first try in it (past the last kept path
            // too, where a lane's place is never read unless a real try's
            // write comes after it).
            for (std::size_t j = W; j-- > 0;) {
                for (std::size_t o = beam_codes; o-- > 0;) {
                    space.first[static_cast<std::size_t>(try_place[o][i + j])] =
                        static_cast<std::uint8_t>(o * beam_width + i + j);
                }
            }
        }
        bool direct = true;
        for (std::size_t j = 0; j < W; ++j) {
            direct = direct && outside[j] == 0;
        }
        // Each try as error * 256 + which it is (kept path * 4 + o):
        // ordered as numbers, the later of two equal errors is the larger.
        std::size_t tried_count = 0;
        if (direct) {
            // Each place names the first try in it. Read forwards, a try
            // that finds itself there opens a tried path; every try, the
            // first too, leaves the lesser of its key and the first try's
            // at the first try, which so ends up with the least key of its
            // place. The tries that do not go on find the junk path at the
            // spare place, which opens nothing. No try's key changes before
            // it is read: only first tries' keys change, by later tries.
            space.first[spare_place] = junk_path;
            for (std::size_t i = 0; i < kept_count; ++i) {
                for (std::size_t o = 0; o < beam_codes; ++o) {
                    const std::size_t g = o * beam_width + i;
                    const std::size_t f = space.first[static_cast<std::size_t>(try_place[o][i])];
                    try_key[f] = std::min(try_key[f], try_key[g]);
                    opening[tried_count] = static_cast<std::uint8_t>(g);
                    tried_count += f == g ? 1 : 0;
                }
            }
            for (std::size_t i = 0; i < tried_count; ++i) {
                order[i] = try_key[opening[i]];
            }
        } else {
            const std::uint64_t stamp = ++space.stamp;
            for (std::size_t i = 0; i < kept_count; ++i) {
                for (std::size_t o = 0; o < beam_codes; ++o) {
                    if (static_cast<std::size_t>(try_place[o][i]) == spare_place) {
                        continue;
                    }
                    const std::uint64_t tried = try_key[o * beam_width + i];
                    const std::size_t at = space.hashed.find_or_add(
                        cell(try_value[o][i]), cell(kept1[i]), stamp, tried_count);
                    if (at == tried_count) {
                        order[tried_count++] = tried;
                    } else {
                        order[at] = std::min(order[at], tried);
                    }
                }
            }
        }
        if (tried_count == 0) {
            return;  // every path lost to the best half so far
        }
        kept_count = std::min(tried_count, beam_width);
        if (tried_count > beam_width) {
            select_kept(order.data(), tried_count);
        }
        // From the last, the order in which the lanes load them four at a
        // time: a load of four values written one by one waits until they
        // have left the processor's store queue, so the first written should
        // be the first read.
        for (std::size_t i = kept_count; i-- > 0;) {
            const std::size_t which = order[i] & 0xFF;
            const std::size_t p = which / 4;
            const std::size_t o = which % 4;
            const auto error = static_cast<std::int64_t>(order[i] >> 8);
            kept1[i] = try_value[o][p];
            kept2[i] = last1[p];
            kept_key[i] = order[i] - which + 4 * i;
            kept_room[i] = room(error);
            parent[k][i] = static_cast<std::uint8_t>(p);
            nibble[k][i] = static_cast<std::uint8_t>(
                (try_code[p] + static_cast<std::int32_t>(o) - beam_spread) & 15);
        }
    }
    std::size_t at = 0;
    for (std::size_t i = 1; i < kept_count; ++i) {
        at = kept_key[i] >> 8 < kept_key[at] >> 8 ? i : at;
    }
    best.control = static_cast<std::uint8_t>(control);
    best.end = {kept1[at], kept2[at]};
    best.error = static_cast<std::int64_t>(kept_key[at] >> 8);
    for (std::size_t k = samples_per_half; k-- > 0;) {
        best.nibbles[k] = nibble[k][at];
        at = parent[k][at];
    }
}

// The trials of a half: every filter with every shift, greedily. A trial is
// judged by its error, equal errors by the control byte's rank: the previous
// half's choice first, then the others by value, 0 in the choice's place
// (the order in which the trials once ran). The `keep` best by that measure
// are the same whatever order the trials run in, as a trial that gives up
// could not have entered them; only how soon the others give up depends on
// it. So the previous half's best control bytes run first, and the same
// filters one shift away, which on music are nearly always among the best:
// their errors cut the other trials short at once.
constexpr std::size_t candidates = wv3_candidates;

constexpr unsigned trial_rank(unsigned control, unsigned chosen) {
    return control == chosen ? 0 : control == 0 ? chosen : control;
}

struct best_trials {
    std::array<std::uint8_t, candidates> controls{};
    std::array<std::int64_t, candidates> errors{};
    std::array<unsigned, candidates> ranks{};
};

// The `keep` best trials from history h (least first) after a half that
// chose `chosen` and whose best were `leads`; `best` gets the first one's codes.
best_trials run_trials(half_target t, history h, std::uint8_t chosen, const std::uint8_t* leads,
                       std::size_t lead_count, std::size_t keep, half_code& best) {
    std::array<std::uint8_t, control_count + 1> order;  // one spare for a repeat once all are in
    std::array<bool, control_count> queued{};
    std::size_t queue = 0;
    const auto enqueue = [&](unsigned control) {
        order[queue] = static_cast<std::uint8_t>(control);
        queue += queued[control] ? 0 : 1;
        queued[control] = true;
    };
    enqueue(chosen);
    for (std::size_t i = 0; i < lead_count; ++i) {
        enqueue(leads[i]);
    }
    for (std::size_t i = 0; i < lead_count; ++i) {
        const unsigned shift = wv3_shift(leads[i]);
        if (shift > 0) {
            enqueue(leads[i] - 1u);
        }
        if (shift < 15) {
            enqueue(leads[i] + 1u);
        }
    }
    for (unsigned control = 0; control < control_count; ++control) {
        enqueue(control);
    }
    best_trials b;
    b.errors.fill(no_choice);
    half_code trial;
    for (std::size_t i = 0; i < control_count; ++i) {
        const unsigned control = order[i];
        const unsigned rank = trial_rank(control, chosen);
        // A trial enters the best below the last of them, or as near with a
        // lower rank.
        const std::int64_t last = b.errors[keep - 1];
        const std::int64_t limit = last == no_choice || rank > b.ranks[keep - 1] ? last : last + 1;
        const std::int64_t e = greedy_half(t, control, h, limit, trial);
        if (e == no_choice) {
            continue;
        }
        std::size_t at = keep - 1;
        while (at > 0 &&
               (b.errors[at - 1] > e || (b.errors[at - 1] == e && b.ranks[at - 1] > rank))) {
            b.errors[at] = b.errors[at - 1];
            b.controls[at] = b.controls[at - 1];
            b.ranks[at] = b.ranks[at - 1];
            --at;
        }
        b.errors[at] = e;
        b.controls[at] = static_cast<std::uint8_t>(control);
        b.ranks[at] = rank;
        if (at == 0) {
            best = trial;
        }
    }
    return b;
}

// What a channel's half passes to its next one: the control byte it chose
// and the best of its trials.
struct half_leads {
    std::uint8_t chosen = 0;
    std::array<std::uint8_t, candidates> best{};
    std::size_t count = 0;
};

// The trials, then with look-ahead the six best control bytes searched again
// by the beam, the best first so that its error cuts the other beams short;
// more than six gained under 0.02 dB on the tune.
template <std::size_t W>
half_code encode_half(half_target t, history h, half_leads& leads, wv3_search search,
                      beam_space& space) {
    const std::size_t keep = search == wv3_search::look_ahead ? candidates : 1;
    half_code best;
    const best_trials b =
        run_trials(t, h, leads.chosen, leads.best.data(), leads.count, keep, best);
    if (search == wv3_search::look_ahead) {
        for (std::size_t i = 0; i < keep; ++i) {
            beam_half<W>(t, b.controls[i], h, space, best);
        }
    }
    leads.chosen = best.control;
    leads.best = b.controls;
    leads.count = keep;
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

wv3_trials wv3_best_trials(const std::int16_t* at, std::size_t stride, wv3_history h,
                           std::uint8_t chosen, const std::uint8_t* leads, std::size_t lead_count,
                           std::size_t keep) {
    half_code best;
    const best_trials b = run_trials({at, stride}, h, chosen, leads, lead_count, keep, best);
    return {b.controls, b.errors};
}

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

namespace {

template <std::size_t W>
void encode_blocks(const std::int16_t* pcm, std::size_t samples, std::size_t block_count,
                   bool stereo, wv3_search search, std::uint8_t* blocks, unsigned threads) {
    // Stereo halves are the two channels of the same 70 frames, each with its
    // own history, so the channels are coded side by side; mono halves are
    // consecutive and share one history, which ties every half to the one
    // before.
    // A lane takes nothing from the heap, so it cannot fail.
    side_by_side(stereo ? 2 : 1, threads, [&](std::size_t lane) {
        history h{};
        half_leads leads;
        beam_space space;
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
                const half_code c = encode_half<W>(t, h, leads, search, space);
                put_half(c, block, half);
                h = c.end;
            }
        }
        return true;
    });
}

}  // namespace

bool encode_wv3_width(std::size_t width, const std::int16_t* pcm, std::size_t samples,
                      std::uint16_t channels, std::uint32_t sample_rate, std::uint16_t block_align,
                      wv3_search search, std::vector<std::uint8_t>& out, unsigned threads) {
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
    const bool stereo = channels == 2;
    if (width == 1) {
        encode_blocks<1>(pcm, samples, block_count, stereo, search, blocks, threads);
    } else {
        encode_blocks<wv3_lanes>(pcm, samples, block_count, stereo, search, blocks, threads);
    }
    return true;
}

bool encode_wv3(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                std::uint32_t sample_rate, std::uint16_t block_align, wv3_search search,
                std::vector<std::uint8_t>& out, unsigned threads) {
    return encode_wv3_width(wv3_lanes, pcm, samples, channels, sample_rate, block_align, search,
                            out, threads);
}

}  // namespace tavrel
