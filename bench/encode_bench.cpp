// Encoding speed on the synthesised tune at 44.1 kHz, bare and over a noise
// floor of 60 RMS, as a multiple of real time ("x_real_time": seconds of
// sound encoded per second, one core). The goals for stereo WV3.0 are at
// least 20 with the per-half search and at least 2 with the best one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"
#include "tune.h"

namespace {

constexpr std::uint32_t rate = 44100;
constexpr std::uint32_t frames = 10 * rate;

constexpr double noise_floor = 60;

const std::vector<std::int16_t>& tune(std::uint16_t channels, bool floor) {
    static const std::vector<std::int16_t> tunes[2][2] = {
        {tavrel::testkit::make_tune(frames, 1, rate), tavrel::testkit::make_tune(frames, 2, rate)},
        {tavrel::testkit::make_tune(frames, 1, rate, noise_floor),
         tavrel::testkit::make_tune(frames, 2, rate, noise_floor)}};
    return tunes[floor ? 1 : 0][channels == 1 ? 0 : 1];
}

template <typename Encode>
void run(benchmark::State& state, Encode encode) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const std::vector<std::int16_t>& pcm = tune(channels, state.range(1) != 0);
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

// Arguments: channels (1 mono, 2 stereo), then 1 for the noise floor.
BENCHMARK(BM_EncodeWv3)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"channels", "floor"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWv3Best)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"channels", "floor"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeWv5a)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"channels", "floor"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
