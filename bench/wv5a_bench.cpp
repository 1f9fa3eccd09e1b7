/*
 * Times decode_wv5a on sounds built in memory, mono and stereo: three synthetic mixes of runs,
 * plus a tone and a tune put through the encoder. The synthetic builders hand make_sound a
 * callback that appends one run at a time; the other two encode generated samples. Either way the
 * result pairs the entry bytes with their sample count. A benchmark function builds its sound
 * first, then run decodes it once per iteration and turns the stored count into the reported
 * rates.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cycles.h"
#include "sound/decode.h"
#include "tone.h"
#include "tune.h"
#include "wv5a_entries.h"

namespace {

using tavrel::testkit::bytes;

constexpr std::size_t target_samples = 4u << 20;  // 8 MiB of samples per sound

// samples counts values over all channels, so a stereo frame adds two.
struct sound {
    bytes entry;
    std::size_t samples;
};

// Appends runs made by `add_run` (which returns its sample count) until the
// sound holds about target_samples whole frames.
template <typename AddRun>
sound make_sound(std::uint16_t channels, AddRun add_run) {
    bytes stream;
    std::size_t samples = 0;
    std::int32_t runs = 0;
    // Past the target, the second condition keeps adding single samples until the last frame is
    // whole. A stereo stream that reaches 4,194,305 samples grows to 4,194,306, or 2,097,153
    // frames, so the division below is exact.
    while (samples < target_samples || samples % channels != 0) {
        samples += add_run(stream, samples < target_samples);
        ++runs;
    }
    return {tavrel::testkit::wv5a_entry(
                channels, 44100, static_cast<std::uint32_t>(samples / channels), runs, stream),
            samples};
}

// Literal runs of 256 indices; small deltas either way, like real audio.
sound literal_sound(std::uint16_t channels) {
    // The fixed seed repeats the same stream on each call, which keeps timings comparable.
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> small(0, 40);
    return make_sound(channels, [&](bytes& s, bool full) -> std::size_t {
        if (!full) {
            s.insert(s.end(), {0, 0, 1});
            return 1;
        }
        // Lead byte 1 means exactly 256 indices with no length byte, so 16,384 such runs land on
        // the target.
        s.push_back(1);
        for (int i = 0; i < 256; ++i) {
            const int d = small(rng);
            // Odd draws stay below 128 and even ones land above it: 7 gives index 7, 8 gives 136.
            s.push_back(static_cast<std::uint8_t>(d & 1 ? d : 128 + d));
        }
        return 256;
    });
}

// Repeat runs of 4 to 255 samples, the common run codes.
sound repeat_sound(std::uint16_t channels) {
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> length(4, 255);
    std::uniform_int_distribution<int> index(0, 255);
    return make_sound(channels, [&](bytes& s, bool full) -> std::size_t {
        if (!full) {
            s.insert(s.end(), {0, 0, 1});
            return 1;
        }
        const int n = length(rng);
        // The length is itself the lead byte, so it must start at 4: 0 and 1 open other kinds of
        // run.
        s.push_back(static_cast<std::uint8_t>(n));
        s.push_back(static_cast<std::uint8_t>(index(rng)));
        return static_cast<std::size_t>(n);
    });
}

// Short runs of every kind mixed, the worst case for per-run work.
sound short_run_sound(std::uint16_t channels) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> pick(0, 7);
    std::uniform_int_distribution<int> index(0, 255);
    return make_sound(channels, [&](bytes& s, bool full) -> std::size_t {
        const int n = full ? pick(rng) + 1 : 1;
        // Lengths 4, 6 and 8 become two-byte repeats; 1, 2, 3, 5 and 7 spell out an index per
        // sample.
        if (n % 2 == 1 || n < 4) {
            s.push_back(0);
            s.push_back(static_cast<std::uint8_t>(n));
            for (int i = 0; i < n; ++i) {
                s.push_back(static_cast<std::uint8_t>(index(rng)));
            }
        } else {
            s.push_back(static_cast<std::uint8_t>(n));
            s.push_back(static_cast<std::uint8_t>(index(rng)));
        }
        return static_cast<std::size_t>(n);
    });
}

// A tone through the project's encoder: literal runs with some repeats.
sound tone_sound(std::uint16_t channels) {
    // The count returned below holds only if channels divides the target: 3 would encode 4,194,303
    // samples but report 4,194,304.
    const auto frames = static_cast<std::uint32_t>(target_samples / channels);
    return {tavrel::testkit::encode_wv5a(tavrel::testkit::make_tone(frames, channels, 44100, 440.0),
                                         channels, 44100),
            target_samples};
}

// The synthesised tune through the project's encoder: the stream tavrel-pack
// writes for it.
sound tune_sound(std::uint16_t channels) {
    const auto frames = static_cast<std::uint32_t>(target_samples / channels);
    return {tavrel::testkit::encode_wv5a(tavrel::testkit::make_tune(frames, channels, 44100),
                                         channels, 44100),
            target_samples};
}

void run(benchmark::State& state, const sound& s) {
    for (auto _ : state) {
        tavrel::sound_entry entry{};
        entry.input = s.entry.data();
        entry.input_size = static_cast<std::uint32_t>(s.entry.size());
        if (!tavrel::decode_wv5a(&entry)) {
            state.SkipWithError("sound refused");
            break;
        }
        benchmark::DoNotOptimize(entry.pcm);
        benchmark::ClobberMemory();
        // Released inside the timed loop, so this cost is part of the result.
        tavrel::release_pcm(&entry);
    }
    // The first call also estimates the clock, after the timed loop has ended.
    tavrel::bench::count_samples(state, state.iterations() * static_cast<std::int64_t>(s.samples));
}

// Building the sound is not timed, but it happens again whenever the framework calls this function
// with a new iteration count.
void BM_Wv5aLiteral(benchmark::State& state) {
    const sound s = literal_sound(static_cast<std::uint16_t>(state.range(0)));
    run(state, s);
}

void BM_Wv5aRepeat(benchmark::State& state) {
    const sound s = repeat_sound(static_cast<std::uint16_t>(state.range(0)));
    run(state, s);
}

void BM_Wv5aShortRuns(benchmark::State& state) {
    const sound s = short_run_sound(static_cast<std::uint16_t>(state.range(0)));
    run(state, s);
}

void BM_Wv5aTone(benchmark::State& state) {
    const sound s = tone_sound(static_cast<std::uint16_t>(state.range(0)));
    run(state, s);
}

void BM_Wv5aTune(benchmark::State& state) {
    const sound s = tune_sound(static_cast<std::uint16_t>(state.range(0)));
    run(state, s);
}

// Argument: channels (1 mono, 2 stereo).
BENCHMARK(BM_Wv5aLiteral)->Arg(1)->Arg(2);
BENCHMARK(BM_Wv5aRepeat)->Arg(1)->Arg(2);
BENCHMARK(BM_Wv5aShortRuns)->Arg(1)->Arg(2);
BENCHMARK(BM_Wv5aTone)->Arg(1)->Arg(2);
BENCHMARK(BM_Wv5aTune)->Arg(1)->Arg(2);

}  // namespace
