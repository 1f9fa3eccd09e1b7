// WV3.0 decoding speed on sounds of several megabytes: a steady tone and the
// synthesised tune (chords with envelopes, bass, melody). Mono is one serial chain per sound;
// stereo has two independent chains interleaved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "cycles.h"
#include "sound/decode.h"
#include "tone.h"
#include "tune.h"
#include "wv3_entries.h"

namespace {

using tavrel::testkit::bytes;

// About 3.2 million samples, 1.6 MiB of blocks and 6.4 MiB of pcm, whatever
// the channel count. Encoded once per signal and channel count.
constexpr std::uint32_t total_samples = 140 * 23'000;

const bytes& tone_entry(std::uint16_t channels) {
    static const bytes mono = tavrel::testkit::encode_wv3(
        tavrel::testkit::make_tone(total_samples, 1, 44100, 440.0), 1, 44100);
    static const bytes stereo = tavrel::testkit::encode_wv3(
        tavrel::testkit::make_tone(total_samples / 2, 2, 44100, 440.0), 2, 44100);
    return channels == 1 ? mono : stereo;
}

// The synthesised tune, as tavrel-pack codes it.
const bytes& tune_entry(std::uint16_t channels) {
    static const bytes mono =
        tavrel::testkit::encode_wv3(tavrel::testkit::make_tune(total_samples, 1, 44100), 1, 44100);
    static const bytes stereo = tavrel::testkit::encode_wv3(
        tavrel::testkit::make_tune(total_samples / 2, 2, 44100), 2, 44100);
    return channels == 1 ? mono : stereo;
}

// Every half under one filter, codes from a fixed pseudo-random sequence: the
// cost of each filter's chain on its own.
const bytes& one_filter_entry(unsigned filter) {
    static const std::vector<bytes> entries = [] {
        std::vector<bytes> all;
        for (unsigned f = 0; f < 8; ++f) {
            bytes blocks(72 * std::size_t{total_samples / 140});
            std::uint32_t seed = 1;
            for (std::size_t i = 0; i < blocks.size(); ++i) {
                seed = seed * 1664525u + 1013904223u;
                blocks[i] = static_cast<std::uint8_t>(seed >> 24);
            }
            for (std::size_t b = 0; b < blocks.size(); b += 72) {
                blocks[b] = blocks[b + 1] = static_cast<std::uint8_t>(f << 4 | 4);
            }
            all.push_back(tavrel::testkit::wv3_entry(1, 2, 44100, blocks));
        }
        return all;
    }();
    return entries[filter];
}

void run(benchmark::State& state, const bytes& input) {
    std::int64_t samples = 0;
    for (auto _ : state) {
        tavrel::sound_entry entry{};
        entry.input = input.data();
        entry.input_size = static_cast<std::uint32_t>(input.size());
        if (!tavrel::decode_wv3(&entry)) {
            state.SkipWithError("decode_wv3 refused the sound");
            break;
        }
        benchmark::DoNotOptimize(entry.pcm);
        benchmark::ClobberMemory();
        samples += entry.pcm_size / 2;
        tavrel::release_pcm(&entry);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
    tavrel::bench::count_samples(state, samples);
}

void decode_tone(benchmark::State& state) {
    run(state, tone_entry(static_cast<std::uint16_t>(state.range(0))));
}

void decode_tune(benchmark::State& state) {
    run(state, tune_entry(static_cast<std::uint16_t>(state.range(0))));
}

void decode_one_filter(benchmark::State& state) {
    run(state, one_filter_entry(static_cast<unsigned>(state.range(0))));
}

}  // namespace

BENCHMARK(decode_tone)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_tune)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(decode_one_filter)
    ->ArgName("mono_filter")
    ->DenseRange(0, 7)
    ->Unit(benchmark::kMillisecond);
