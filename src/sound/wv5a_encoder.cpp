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
// positions with rising costs.
class window_min {
  public:
    explicit window_min(std::size_t capacity) : ring_(std::bit_ceil(capacity + 1)) {}
    template <typename Cost>
    void push(std::uint32_t j, Cost cost) {
        while (tail_ != head_ && cost(ring_[(tail_ - 1) & mask()]) >= cost(j)) {
            --tail_;
        }
        ring_[tail_++ & mask()] = j;
    }
    void drop_before(std::uint32_t lo) {
        while (tail_ != head_ && ring_[head_ & mask()] < lo) {
            ++head_;
        }
    }
    bool empty() const { return head_ == tail_; }
    std::uint32_t front() const { return ring_[head_ & mask()]; }

  private:
    std::size_t mask() const { return ring_.size() - 1; }
    std::vector<std::uint32_t> ring_;
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
};

void put_run(std::vector<std::uint8_t>& stream, const std::uint8_t* x, std::uint32_t from,
             std::uint32_t to, bool literal) {
    const std::uint32_t n = to - from;
    if (literal) {
        if (n == max_literal) {
            stream.push_back(wv5a_code_literal_256);
        } else {
            stream.push_back(wv5a_code_literal);
            stream.push_back(static_cast<std::uint8_t>(n));
        }
        stream.insert(stream.end(), x + from, x + to);
    } else if (n == 2 || (n >= 4 && n <= max_short_repeat)) {
        stream.push_back(static_cast<std::uint8_t>(n));
        stream.push_back(x[from]);
    } else {
        stream.push_back(wv5a_code_long_repeat);
        stream.push_back(static_cast<std::uint8_t>(n));
        stream.push_back(static_cast<std::uint8_t>(n >> 8));
        stream.push_back(x[from]);
    }
}

// Shortest grouping of x[0..n) by dynamic programming over positions: cost[i]
// is the fewest bytes that code x[0..i). A literal run of n < 256 costs
// cost[j] + (i - j) + 2, so the best j is the window minimum of cost[j] - j;
// a repeat run may only start inside the stretch of equal indices that ends
// at i, and costs 2 or 4 by its length.
std::uint32_t group_span(const std::uint8_t* x, std::uint32_t n,
                         std::vector<std::uint8_t>& stream) {
    std::vector<std::uint32_t> cost(n + 1);
    std::vector<std::uint32_t> from(n + 1);
    std::vector<bool> literal(n + 1);
    const auto literal_cost = [&](std::uint32_t j) { return std::int64_t{cost[j]} - j; };
    const auto plain_cost = [&](std::uint32_t j) { return cost[j]; };
    window_min literals(max_literal);
    window_min short_repeats(max_short_repeat);
    window_min long_repeats(max_repeat);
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
                literal[i] = lit;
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

    std::vector<std::uint32_t> ends;
    for (std::uint32_t i = n; i > 0; i = from[i]) {
        ends.push_back(i);
    }
    std::uint32_t start = 0;
    for (std::size_t k = ends.size(); k-- > 0;) {
        put_run(stream, x, start, ends[k], literal[ends[k]]);
        start = ends[k];
    }
    return static_cast<std::uint32_t>(ends.size());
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
    std::array<std::int32_t, 2> acc{};
    const std::size_t lanes = channels == 1 ? 1 : 2;
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        std::int32_t& a = acc[i % lanes];
        previous = nearest_index(a, pcm[i], previous);
        indices[i] = previous;
        a = wrapped_sum(a, wv5a_delta_table[previous]);
    }
    return indices;
}

std::uint32_t wv5a_group_runs(const std::uint8_t* indices, std::size_t count,
                              std::vector<std::uint8_t>& stream, unsigned threads) {
    const std::size_t spans = (count + wv5a_grouping_span - 1) / wv5a_grouping_span;
    const auto group = [&](std::size_t span, std::vector<std::uint8_t>& to) {
        const std::size_t at = span * wv5a_grouping_span;
        const auto n = static_cast<std::uint32_t>(std::min(wv5a_grouping_span, count - at));
        return group_span(indices + at, n, to);
    };
    std::uint32_t runs = 0;
    if (threads <= 1 || spans <= 1) {
        for (std::size_t span = 0; span < spans; ++span) {
            runs += group(span, stream);
        }
        return runs;
    }
    // Each span is grouped on its own, so the spans may be grouped side by
    // side, each into a stream of its own, joined in order.
    std::vector<std::vector<std::uint8_t>> pieces(spans);
    std::vector<std::uint32_t> piece_runs(spans);
    side_by_side(spans, threads,
                 [&](std::size_t span) { piece_runs[span] = group(span, pieces[span]); });
    for (std::size_t span = 0; span < spans; ++span) {
        stream.insert(stream.end(), pieces[span].begin(), pieces[span].end());
        runs += piece_runs[span];
        std::vector<std::uint8_t>().swap(pieces[span]);
    }
    return runs;
}

bool encode_wv5a(const std::int16_t* pcm, std::size_t samples, std::uint16_t channels,
                 std::uint32_t sample_rate, std::vector<std::uint8_t>& out, unsigned threads) {
    const std::size_t frames = samples / (channels == 1 ? 1 : 2);
    if (frames > wv5a_max_frame_count(channels)) {
        return false;
    }
    const std::vector<std::uint8_t> indices = wv5a_indices(pcm, samples, channels);
    std::vector<std::uint8_t> stream;
    const std::uint32_t runs = wv5a_group_runs(indices.data(), indices.size(), stream, threads);
    const auto header = wv5a_header(channels, sample_rate, static_cast<std::uint32_t>(frames),
                                    static_cast<std::int32_t>(runs));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), stream.begin(), stream.end());
    return true;
}

}  // namespace tavrel
