// Fitting a replacement, on the synthesised tune: the meter (loudness with
// true peak) as a multiple of real time on one core (and on a steady tone), beside libebur128
// measuring the same samples the same way; the resampler in output frames
// per second (the goals: the meter at 300x real time for stereo 44.1 kHz, the
// resampler at 20 M frames/s stereo 48 to 44.1 kHz); and a whole plan
// applied (48 kHz stereo to 22,050 Hz mono at a loudness) in real time.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdint>
#include <vector>

#include "fit/fit.h"
#include "tone.h"
#include "tune.h"

namespace {

constexpr double seconds = 20;

const std::vector<std::int16_t>& tune(std::uint32_t rate) {
    static const std::vector<std::int16_t> at44100 =
        tavrel::testkit::make_tune(static_cast<std::uint32_t>(seconds * 44100), 2, 44100);
    static const std::vector<std::int16_t> at48000 =
        tavrel::testkit::make_tune(static_cast<std::uint32_t>(seconds * 48000), 2, 48000);
    return rate == 44100 ? at44100 : at48000;
}

void real_time(benchmark::State& state) {
    state.counters["x_real_time"] = benchmark::Counter(
        seconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeterStereo44100(benchmark::State& state) {
    const auto& v = tune(44100);
    for (auto _ : state) {
        tavrel::fit::measurement m;
        tavrel::fit::measure(v.data(), v.size(), 44100, 2, m);
        benchmark::DoNotOptimize(m.integrated_lufs);
    }
    real_time(state);
}
BENCHMARK(BM_MeterStereo44100)->Unit(benchmark::kMillisecond);

// A steady tone: every group of true-peak points may hold the peak, so none
// is left out (the meter's slowest case).
void BM_MeterStereo44100Tone(benchmark::State& state) {
    static const std::vector<std::int16_t> v =
        tavrel::testkit::make_tone(static_cast<std::uint32_t>(seconds * 44100), 2, 44100, 440.0);
    for (auto _ : state) {
        tavrel::fit::measurement m;
        tavrel::fit::measure(v.data(), v.size(), 44100, 2, m);
        benchmark::DoNotOptimize(m.integrated_lufs);
    }
    real_time(state);
}
BENCHMARK(BM_MeterStereo44100Tone)->Unit(benchmark::kMillisecond);

void BM_Libebur128Stereo44100(benchmark::State& state) {
    const auto& v = tune(44100);
    const int mode = state.range(0) != 0 ? EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_I;
    for (auto _ : state) {
        ebur128_state* st = ebur128_init(2, 44100, mode);
        ebur128_add_frames_short(st, v.data(), v.size() / 2);
        double lufs = 0;
        ebur128_loudness_global(st, &lufs);
        benchmark::DoNotOptimize(lufs);
        ebur128_destroy(&st);
    }
    real_time(state);
}
// 1: with true peak, as the meter; 0: loudness alone.
BENCHMARK(BM_Libebur128Stereo44100)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void resample_run(benchmark::State& state, std::uint32_t from, std::uint32_t to) {
    const auto& pcm = tune(from == 44100 ? 44100 : 48000);
    const std::vector<float> in(pcm.begin(), pcm.end());
    const std::uint64_t frames = in.size() / 2;
    std::vector<float> out(tavrel::fit::resampled_frames(frames, from, to) * 2);
    for (auto _ : state) {
        tavrel::fit::resample(in.data(), frames, 2, from, to, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size() / 2));
}

void BM_ResampleStereo48000To44100(benchmark::State& state) {
    resample_run(state, 48000, 44100);
}
BENCHMARK(BM_ResampleStereo48000To44100)->Unit(benchmark::kMillisecond);

void BM_ResampleStereo44100To48000(benchmark::State& state) {
    resample_run(state, 44100, 48000);
}
BENCHMARK(BM_ResampleStereo44100To48000)->Unit(benchmark::kMillisecond);

// An odd ratio: the phases interpolated between table rows.
void BM_ResampleStereo48000To47999(benchmark::State& state) {
    resample_run(state, 48000, 47999);
}
BENCHMARK(BM_ResampleStereo48000To47999)->Unit(benchmark::kMillisecond);

// make_plan (channels, rate, measuring the result) and apply (the same
// conversion again, the gain, the rounding).
void BM_FitStereo48000ToMono22050(benchmark::State& state) {
    const auto& v = tune(48000);
    tavrel::fit::request r;
    r.channels = 1;
    r.rate = 22050;
    r.level = tavrel::fit::level_choice::to_lufs;
    r.target_lufs = -16;
    std::vector<std::int16_t> out;
    for (auto _ : state) {
        tavrel::fit::plan p;
        tavrel::fit::make_plan(v.data(), v.size() / 2, 2, 48000, r, p);
        out.resize(p.out_samples());
        std::uint64_t clipped = 0;
        tavrel::fit::apply(p, v.data(), out.data(), clipped);
        benchmark::DoNotOptimize(out.data());
    }
    real_time(state);
}
BENCHMARK(BM_FitStereo48000ToMono22050)->Unit(benchmark::kMillisecond);

}  // namespace
