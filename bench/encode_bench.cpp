// Encoding speed on the synthesised tune at 44.1 kHz, as a multiple of real
// time ("x_real_time": seconds of sound encoded per second, one core). The
// goal for stereo WV3.0 with the per-half search is at least 20.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"
#include "tune.h"

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t frames = 10 * rate;

const std::vector<std::int16_t>& tune(std::uint16_t channels) {
    static const std::vector<std::int16_t> mono = tavrel::testkit::make_tune(frames, 1, rate);
    static const std::vector<std::int16_t> stereo = tavrel::testkit::make_tune(frames, 2, rate);
    return channels == 1 ? mono : stereo;
}

template <typename Encode>
void run(benchmark::State& state, Encode encode) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const std::vector<std::int16_t>& pcm = tune(channels);
    for (auto _ : state) {
        std::vector<std::uint8_t> out;
        if (!encode(pcm, channels, out)) {
            state.SkipWithError("encoder refused the tune");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
}

void encode_wv3_with(benchmark::State& state, tavrel::wv3_search search) {
    run(state, [search](const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                        std::vector<std::uint8_t>& out) {
        return tavrel::encode_wv3(pcm.data(), pcm.size(), channels, rate,
                                  static_cast<std::uint16_t>(2 * channels), search, out);
    });
}

void BM_EncodeWv3(benchmark::State& state) {
    encode_wv3_with(state, tavrel::wv3_search::per_half);
}

void BM_EncodeWv3Best(benchmark::State& state) {
    encode_wv3_with(state, tavrel::wv3_search::look_ahead);
}

void BM_EncodeWv5a(benchmark::State& state) {
    run(state, [](const std::vector<std::int16_t>& pcm, std::uint16_t channels,
                  std::vector<std::uint8_t>& out) {
        return tavrel::encode_wv5a(pcm.data(), pcm.size(), channels, rate, out);
    });
}

// Argument: channels (1 mono, 2 stereo).
BENCHMARK(BM_EncodeWv3)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWv3Best)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWv5a)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
