#include "sound/wv5a_encoder.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "sound/bytes.h"
#include "sound/side_by_side.h"
#include "sound/wv5a_delta_table.h"

namespace tavrel {

namespace {

struct sorted_delta {
    std::int32_t delta;
    std::uint8_t index;
};

// The 255 distinct deltas in ascending order: indices 255 down to 129 (the
// negatives), then 0 up to 127. Index 128 repeats the zero of index 0.
constexpr std::array<sorted_delta, 255> sorted_deltas = [] {
    std::array<sorted_delta, 255> s{};
    std::size_t k = 0;
    for (std::size_t i = 255; i > 128; --i) {
        s[k++] = {wv5a_delta_table[i], static_cast<std::uint8_t>(i)};
    }
    for (std::size_t i = 0; i < 128; ++i) {
        s[k++] = {wv5a_delta_table[i], static_cast<std::uint8_t>(i)};
    }
    return s;
}();
static_assert(std::is_sorted(sorted_deltas.begin(), sorted_deltas.end(),
                             [](const sorted_delta& a, const sorted_delta& b) {
                                 return a.delta <= b.delta;
                             }),
              "strictly ascending");

// The decoder's accumulator step: the sum wraps to 16 bits.
inline std::int32_t wrapped_sum(std::int32_t acc, std::int32_t delta) {
    return static_cast<std::int16_t>(acc + delta);
}

// The delta index whose wrapped sum with `acc` comes nearest `target`. A
// delta d lands on acc + d - 65,536 m for the one m that puts it in 16 bits,
// so for each m in -1, 0, 1 the best delta is the one just below or just
// above target - acc + 65,536 m: six candidates hold the nearest. The
// previous index is kept where it is as near, so that runs grow.
std::uint8_t nearest_index(std::int32_t acc, std::int32_t target, std::uint8_t previous) {
    std::uint8_t best = previous;
    std::int32_t best_error = std::abs(target - wrapped_sum(acc, wv5a_delta_table[previous]));
    const auto consider = [&](const sorted_delta& d) {
        const std::int32_t error = std::abs(target - wrapped_sum(acc, d.delta));
        if (error < best_error) {
            best_error = error;
            best = d.index;
        }
    };
    for (const std::int32_t wrap : {-65536, 0, 65536}) {
        const auto* above = std::lower_bound(
            sorted_deltas.begin(), sorted_deltas.end(), target - acc + wrap,
            [](const sorted_delta& d, std::int32_t value) { return d.delta < value; });
        if (above != sorted_deltas.end()) {
            consider(*above);
        }
        if (above != sorted_deltas.begin()) {
            consider(*(above - 1));
        }
    }
    return best;
}

// Stream bytes of runs, by kind and length n:
//   literal  n 1-255: 2 + n (code 0)   n 256: 257 (code 1)
//   repeat   n 2 or 4-255: 2 (the code is n)   n 3 or 256-65,535: 4 (code 3)
constexpr std::uint32_t max_literal = wv5a_max_literal_run;
constexpr std::uint32_t max_short_repeat = wv5a_max_short_repeat;
constexpr std::uint32_t max_repeat = wv5a_max_run_samples;

// Minimum over a window of positions that only moves forward, as a deque of
// positions with rising costs, in a ring of `size` (a power of two above the
// window's length) taken from the grouping's work buffer.
class window_min {
  public:
    window_min(std::uint32_t* ring, std::size_t size) : ring_(ring), mask_(size - 1) {}
    template <typename Cost>
    void push(std::uint32_t j, Cost cost) {
        while (tail_ != head_ && cost(ring_[(tail_ - 1) & mask_]) >= cost(j)) {
            --tail_;
        }
        ring_[tail_++ & mask_] = j;
    }
    void drop_before(std::uint32_t lo) {
        while (tail_ != head_ && ring_[head_ & mask_] < lo) {
            ++head_;
        }
    }
    bool empty() const { return head_ == tail_; }
    std::uint32_t front() const { return ring_[head_ & mask_]; }

  private:
    std::uint32_t* ring_;
    std::size_t mask_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

// The rings of the three windows: literal runs, short and long repeats.
constexpr std::size_t literal_ring = std::bit_ceil(std::size_t{max_literal} + 1);
constexpr std::size_t short_ring = std::bit_ceil(std::size_t{max_short_repeat} + 1);
constexpr std::size_t long_ring = std::bit_ceil(std::size_t{max_repeat} + 1);

// The work buffer of grouping n indices: cost and from (u32 each, n + 1 of
// them), the three rings (u32), then one literal flag byte per position.
constexpr std::uint64_t work_bytes(std::uint64_t n) {
    return (2 * (n + 1) + literal_ring + short_ring + long_ring) * sizeof(std::uint32_t) + (n + 1);
}

// The longest stream n indices can need: all in literal runs of 256 (257
// bytes each), the rest in one of 2 + its length. The shortest grouping is
// never longer than this one.
constexpr std::uint64_t stream_bound(std::uint64_t n) {
    const std::uint64_t rest = n % max_literal;
    return n / max_literal * (max_literal + 1) + (rest != 0 ? rest + 2 : 0);
}
static_assert(wv5a_grouping_span % max_literal == 0, "spans' bounds add up to the whole's");

// Runs written from `at`, each its code and operands; returns the byte after.
std::uint8_t* put_run(std::uint8_t* at, const std::uint8_t* x, std::uint32_t from, std::uint32_t to,
                      bool literal) {
    const std::uint32_t n = to - from;
    if (literal) {
        if (n == max_literal) {
            *at++ = wv5a_code_literal_256;
        } else {
            *at++ = wv5a_code_literal;
            *at++ = static_cast<std::uint8_t>(n);
        }
        std::memcpy(at, x + from, n);
        return at + n;
    }
    if (n == 2 || (n >= 4 && n <= max_short_repeat)) {
        *at++ = static_cast<std::uint8_t>(n);
    } else {
        *at++ = wv5a_code_long_repeat;
        *at++ = static_cast<std::uint8_t>(n);
        *at++ = static_cast<std::uint8_t>(n >> 8);
    }
    *at++ = x[from];
    return at;
}

struct grouped {
    std::uint32_t runs;
    std::size_t bytes;
};

// Shortest grouping of x[0..n) by dynamic programming over positions: cost[i]
// is the fewest bytes that code x[0..i). A literal run of n < 256 costs
// cost[j] + (i - j) + 2, so the best j is the window minimum of cost[j] - j;
// a repeat run may only start inside the stretch of equal indices that ends
// at i, and costs 2 or 4 by its length. `work` holds work_bytes(n) bytes; the
// stream goes to `to`, which has room for stream_bound(n).
grouped group_span(const std::uint8_t* x, std::uint32_t n, void* work, std::uint8_t* to) {
    auto* const cost = static_cast<std::uint32_t*>(work);
    std::uint32_t* const from = cost + (n + 1);
    std::uint32_t* const rings = from + (n + 1);
    auto* const literal =
        reinterpret_cast<std::uint8_t*>(rings + literal_ring + short_ring + long_ring);
    const auto literal_cost = [&](std::uint32_t j) { return std::int64_t{cost[j]} - j; };
    const auto plain_cost = [&](std::uint32_t j) { return cost[j]; };
    window_min literals(rings, literal_ring);
    window_min short_repeats(rings + literal_ring, short_ring);
    window_min long_repeats(rings + literal_ring + short_ring, long_ring);
    std::uint32_t stretch = 0;  // first position of the equal indices that end at i - 1
    cost[0] = 0;
    for (std::uint32_t i = 1; i <= n; ++i) {
        if (i >= 2 && x[i - 1] != x[i - 2]) {
            stretch = i - 1;
        }
        std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
        const auto offer = [&](std::uint32_t j, std::uint64_t c, bool lit) {
            if (c < best) {
                best = c;
                from[i] = j;
                literal[i] = lit ? 1 : 0;
            }
        };
        literals.push(i - 1, literal_cost);
        literals.drop_before(i > max_literal - 1 ? i - (max_literal - 1) : 0);
        offer(literals.front(), std::uint64_t{cost[literals.front()]} + (i - literals.front()) + 2,
              true);
        if (i >= max_literal) {
            offer(i - max_literal, std::uint64_t{cost[i - max_literal]} + max_literal + 1, true);
        }
        if (i >= stretch + 2) {
            offer(i - 2, std::uint64_t{cost[i - 2]} + 2, false);
        }
        if (i >= stretch + 3) {
            offer(i - 3, std::uint64_t{cost[i - 3]} + 4, false);
        }
        if (i >= stretch + 4) {
            short_repeats.push(i - 4, plain_cost);
        }
        short_repeats.drop_before(
            std::max(stretch, i > max_short_repeat ? i - max_short_repeat : 0));
        if (!short_repeats.empty()) {
            offer(short_repeats.front(), std::uint64_t{cost[short_repeats.front()]} + 2, false);
        }
        if (i >= stretch + max_short_repeat + 1) {
            long_repeats.push(i - (max_short_repeat + 1), plain_cost);
        }
        long_repeats.drop_before(std::max(stretch, i > max_repeat ? i - max_repeat : 0));
        if (!long_repeats.empty()) {
            offer(long_repeats.front(), std::uint64_t{cost[long_repeats.front()]} + 4, false);
        }
        cost[i] = static_cast<std::uint32_t>(best);
    }

    // The runs' ends, last first, into cost[], which is no longer needed.
    std::uint32_t runs = 0;
    for (std::uint32_t i = n; i > 0; i = from[i]) {
        cost[runs++] = i;
    }
    std::uint8_t* at = to;
    std::uint32_t start = 0;
    for (std::uint32_t k = runs; k-- > 0;) {
        at = put_run(at, x, start, cost[k], literal[cost[k]] != 0);
        start = cost[k];
    }
    return {runs, static_cast<std::size_t>(at - to)};
}

void fill_indices(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                  std::uint8_t* indices) {
    std::array<std::int32_t, 2> acc{};
    const std::size_t lanes = channels == 1 ? 1 : 2;
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int32_t& a = acc[i % lanes];
        previous = nearest_index(a, pcm[i], previous);
        indices[i] = previous;
        a = wrapped_sum(a, wv5a_delta_table[previous]);
    }
}

// A buffer from the caller's source (the heap when null), released at the end.
class work_buffer {
  public:
    work_buffer(const buffer_source* from, std::uint64_t size)
        : from_(from),
          data_(size <= SIZE_MAX ? allocate_entry_buffer(from, static_cast<std::size_t>(size))
                                 : nullptr) {}
    ~work_buffer() { release_entry_buffer(from_, data_); }
    work_buffer(const work_buffer&) = delete;
    work_buffer& operator=(const work_buffer&) = delete;
    void* data() const { return data_; }

  private:
    const buffer_source* from_;
    void* data_;
};

// The spans grouped side by side on `threads`, at once (a work buffer each).
std::size_t spans_at_once(std::size_t count, unsigned threads) {
    const std::size_t spans = (count + wv5a_grouping_span - 1) / wv5a_grouping_span;
    return threads <= 1 || spans <= 1 ? (spans == 0 ? 0 : 1)
                                      : std::min<std::size_t>(spans, threads);
}

}  // namespace

std::array<std::uint8_t, wv5a_header_size> wv5a_header(std::uint16_t channels,
                                                       std::uint32_t sample_rate,
                                                       std::uint32_t frame_count,
                                                       std::int32_t code_count) {
    std::array<std::uint8_t, wv5a_header_size> h{};
    std::memcpy(h.data(), wv5a_magic, sizeof wv5a_magic);
    write_u16le(&h[wv5a_offset_of_channels], channels);
    write_u32le(&h[wv5a_offset_of_sample_rate], sample_rate);
    write_u32le(&h[wv5a_offset_of_frame_count], frame_count);
    write_u32le(&h[wv5a_offset_of_code_count], static_cast<std::uint32_t>(code_count));
    return h;
}

std::vector<std::uint8_t> wv5a_indices(const std::int16_t* pcm, std::size_t samples,
                                       std::uint16_t channels) {
    std::vector<std::uint8_t> indices(samples);
    fill_indices(pcm, samples, channels, indices.data());
    return indices;
}

std::optional<std::uint32_t> wv5a_group_runs(const std::uint8_t* indices, std::size_t count,
                                             std::vector<std::uint8_t>& stream, unsigned threads,
                                             const buffer_source* buffers) {
    const std::size_t spans = (count + wv5a_grouping_span - 1) / wv5a_grouping_span;
    const std::size_t start = stream.size();
    // Grown once, to the longest the stream can be, and cut to its length.
    stream.resize(start + static_cast<std::size_t>(stream_bound(count)));
    std::uint8_t* const base = stream.data() + start;
    const auto span_length = [&](std::size_t span) {
        return static_cast<std::uint32_t>(
            std::min(wv5a_grouping_span, count - span * wv5a_grouping_span));
    };
    std::uint32_t runs = 0;
    std::size_t length = 0;
    bool done = true;
    if (spans_at_once(count, threads) <= 1) {
        const work_buffer work(buffers, work_bytes(std::min(count, wv5a_grouping_span)));
        done = work.data() != nullptr;
        for (std::size_t span = 0; done && span < spans; ++span) {
            const grouped g = group_span(indices + span * wv5a_grouping_span, span_length(span),
                                         work.data(), base + length);
            runs += g.runs;
            length += g.bytes;
        }
    } else {
        // Each span is grouped on its own, side by side, into its own stretch
        // of the stream (a whole span's bound from the one before), and the
        // pieces are then moved together in order.
        constexpr std::size_t stretch = static_cast<std::size_t>(stream_bound(wv5a_grouping_span));
        std::vector<grouped> pieces(spans);
        done = side_by_side(spans, threads, [&](std::size_t span) {
            const work_buffer work(buffers, work_bytes(span_length(span)));
            if (work.data() == nullptr) {
                return false;
            }
            pieces[span] = group_span(indices + span * wv5a_grouping_span, span_length(span),
                                      work.data(), base + span * stretch);
            return true;
        });
        for (std::size_t span = 0; done && span < spans; ++span) {
            std::memmove(base + length, base + span * stretch, pieces[span].bytes);
            runs += pieces[span].runs;
            length += pieces[span].bytes;
        }
    }
    stream.resize(done ? start + length : start);
    return done ? std::optional<std::uint32_t>(runs) : std::nullopt;
}

std::uint64_t wv5a_encoding_bytes(std::size_t samples, unsigned threads) {
    const std::uint64_t spans = (samples + wv5a_grouping_span - 1) / wv5a_grouping_span;
    return samples + wv5a_header_size + stream_bound(samples) +
           spans_at_once(samples, threads) *
               work_bytes(std::min<std::uint64_t>(samples, wv5a_grouping_span)) +
           (spans_at_once(samples, threads) > 1 ? spans * sizeof(grouped) : 0);
}

bool encode_wv5a(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                 std::uint32_t sample_rate, std::vector<std::uint8_t>& out, unsigned threads,
                 const buffer_source* buffers) {
    if (!wv5a_fits(samples, channels)) {
        return false;
    }
    const work_buffer indices(buffers, samples);
    if (indices.data() == nullptr) {
        return false;
    }
    auto* const x = static_cast<std::uint8_t*>(indices.data());
    fill_indices(pcm, samples, channels, x);
    const std::size_t start = out.size();
    out.reserve(start + wv5a_header_size + static_cast<std::size_t>(stream_bound(samples)));
    out.resize(start + wv5a_header_size);
    const std::optional<std::uint32_t> runs = wv5a_group_runs(x, samples, out, threads, buffers);
    if (!runs) {
        out.resize(start);
        return false;
    }
    const std::size_t frames = samples / (channels == 1 ? 1 : 2);
    const auto header = wv5a_header(channels, sample_rate, static_cast<std::uint32_t>(frames),
                                    static_cast<std::int32_t>(*runs));
    std::copy(header.begin(), header.end(), out.begin() + static_cast<std::ptrdiff_t>(start));
    return true;
}

}  // namespace tavrel
