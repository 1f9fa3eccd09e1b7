// WV3.0 decoding speed on tone sounds of several megabytes. Mono is one
// serial chain per sound; stereo has two independent chains interleaved.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/decode.h"
#include "tone.h"
#include "wv3_encoder.h"

namespace {

using tavrel::testkit::bytes;

// About 3.2 million samples, 1.6 MiB of blocks and 6.4 MiB of pcm, whatever
// the channel count. Encoded once per channel count.
constexpr std::uint32_t total_samples = 140 * 23'000;

const bytes& tone_entry(std::uint16_t channels) {
    static const bytes mono = tavrel::testkit::encode_wv3(
        tavrel::testkit::make_tone(total_samples, 1, 44100, 440.0), 1, 44100);
    static const bytes stereo = tavrel::testkit::encode_wv3(
        tavrel::testkit::make_tone(total_samples / 2, 2, 44100, 440.0), 2, 44100);
    return channels == 1 ? mono : stereo;
}

void decode_tone(benchmark::State& state) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const bytes& input = tone_entry(channels);
    std::int64_t samples = 0;
    for (auto _ : state) {
        tavrel::sound_entry entry{};
        entry.input = input.data();
        entry.input_size = static_cast<std::uint32_t>(input.size());
        if (!tavrel::decode_wv3(&entry)) {
            state.SkipWithError("decode_wv3 refused the tone");
            break;
        }
        benchmark::DoNotOptimize(entry.pcm);
        benchmark::ClobberMemory();
        samples += entry.pcm_size / 2;
        tavrel::release_pcm(&entry);
    }
    state.SetItemsProcessed(samples);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(input.size()));
    state.counters["Msamples"] =
        benchmark::Counter(static_cast<double>(samples) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(decode_tone)->ArgName("channels")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
