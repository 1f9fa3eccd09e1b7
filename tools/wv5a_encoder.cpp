#include "wv5a_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "sound/bytes.h"
#include "sound/wv5a_delta_table.h"

namespace tavrel::testkit {

namespace {

constexpr std::size_t max_repeat = 65535;
constexpr std::size_t literal_block = 256;

struct sorted_delta {
    int delta;
    std::uint8_t index;
};

// The 255 distinct deltas in ascending order (index 128 duplicates index 0).
std::array<sorted_delta, 255> sorted_deltas() {
    std::array<sorted_delta, 255> sorted{};
    std::size_t k = 0;
    for (int i = 0; i < 256; ++i) {
        if (i != 128) {
            sorted[k++] = {wv5a_delta_table[static_cast<std::size_t>(i)],
                           static_cast<std::uint8_t>(i)};
        }
    }
    std::sort(sorted.begin(), sorted.end(),
              [](const sorted_delta& a, const sorted_delta& b) { return a.delta < b.delta; });
    return sorted;
}

// The index whose wrapped result from `from` lies nearest `target`. The best
// delta always borders target - from + k * 65536 for one k in {-1, 0, 1}, so
// only the neighbours of those three points need to be tried.
std::uint8_t nearest_index(const std::array<sorted_delta, 255>& sorted, std::int16_t from,
                           std::int16_t target) {
    std::uint8_t best = 0;
    int best_error = 1 << 30;
    for (int k = -1; k <= 1; ++k) {
        const int wanted = target - from + k * 65536;
        const auto above = static_cast<std::size_t>(
            std::lower_bound(sorted.begin(), sorted.end(), wanted,
                             [](const sorted_delta& d, int value) { return d.delta < value; }) -
            sorted.begin());
        for (std::size_t at = above == 0 ? 0 : above - 1; at <= above && at < sorted.size(); ++at) {
            const auto result = static_cast<std::int16_t>(from + sorted[at].delta);
            const int error = std::abs(result - target);
            if (error < best_error) {
                best_error = error;
                best = sorted[at].index;
            }
        }
    }
    return best;
}

void put_repeat(bytes& stream, std::size_t n, std::uint8_t index) {
    // Run codes 2 and 4..255 are their own count; 3 and longer runs need code 3.
    if (n == 2 || (n >= 4 && n <= 255)) {
        stream.push_back(static_cast<std::uint8_t>(n));
        stream.push_back(index);
        return;
    }
    stream.push_back(3);
    stream.push_back(static_cast<std::uint8_t>(n));
    stream.push_back(static_cast<std::uint8_t>(n >> 8));
    stream.push_back(index);
}

void put_literal(bytes& stream, const std::uint8_t* indices, std::size_t n) {
    if (n == literal_block) {
        stream.push_back(1);
    } else {
        stream.push_back(0);
        stream.push_back(static_cast<std::uint8_t>(n));
    }
    stream.insert(stream.end(), indices, indices + n);
}

}  // namespace

bytes wv5a_entry(std::uint16_t channels, std::uint32_t sample_rate, std::uint32_t frame_count,
                 std::int32_t code_count, const bytes& stream) {
    bytes entry(18, 0);
    entry[0] = 'W';
    entry[1] = 'V';
    entry[2] = '5';
    entry[3] = 'A';
    write_u16le(&entry[4], channels);
    write_u32le(&entry[6], sample_rate);
    write_u32le(&entry[10], frame_count);
    write_u32le(&entry[14], static_cast<std::uint32_t>(code_count));
    append(entry, stream);
    return entry;
}

bytes encode_wv5a(const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                  std::uint32_t sample_rate) {
    // Pick each sample's index against the accumulator the decoder will use:
    // one in mono, else two alternating with the sample's position.
    const std::array<sorted_delta, 255> sorted = sorted_deltas();
    const bool mono = channels == 1;
    std::vector<std::uint8_t> indices(pcm.size());
    std::array<std::int16_t, 2> accumulator{};
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        std::int16_t& acc = accumulator[mono ? 0 : i % 2];
        indices[i] = nearest_index(sorted, acc, pcm[i]);
        acc = static_cast<std::int16_t>(acc + wv5a_delta_table[indices[i]]);
    }

    // Equal neighbouring indices become repeat runs. A repeat run applies one
    // delta to consecutive samples, which in two-channel mode alternate
    // between the channels, exactly as the indices were chosen above.
    bytes stream;
    std::int32_t runs = 0;
    std::size_t literal_start = 0;
    const auto flush_literals = [&](std::size_t end) {
        for (std::size_t at = literal_start; at < end; at += literal_block) {
            put_literal(stream, &indices[at], std::min(literal_block, end - at));
            ++runs;
        }
    };
    std::size_t i = 0;
    while (i < indices.size()) {
        std::size_t n = 1;
        while (i + n < indices.size() && n < max_repeat && indices[i + n] == indices[i]) {
            ++n;
        }
        if (n >= 2) {
            flush_literals(i);
            put_repeat(stream, n, indices[i]);
            ++runs;
            literal_start = i + n;
        }
        i += n;
    }
    flush_literals(indices.size());

    const auto frames = static_cast<std::uint32_t>(channels == 0 ? 0 : pcm.size() / channels);
    return wv5a_entry(channels, sample_rate, frames, runs, stream);
}

}  // namespace tavrel::testkit
