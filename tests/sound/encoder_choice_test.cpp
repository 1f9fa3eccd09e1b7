// The encoders of both formats, judged by models of their own: a WV3.0
// decoder that also reports every 32-bit value it computes, a search of all
// 256 WV5A deltas, and a plain dynamic program for the shortest run
// grouping.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "sound/bytes.h"
#include "sound/wv3_encoder.h"
#include "sound/wv3_lanes.h"
#include "sound/wv5a_delta_table.h"
#include "sound/wv5a_encoder.h"
#include "support/decoder_model.h"

namespace tavrel {
namespace {

using samples = std::vector<std::int16_t>;

// ---------------------------------------------------------------------------
// WV3.0

constexpr int filters[8][2] = {{0, 0},     {240, 0},    {128, -12},  {192, -56},
                               {320, -88}, {460, -208}, {392, -220}, {488, -240}};

struct wv3_decoded {
    samples pcm;
    std::int64_t lowest = 0;  // of every decoded value, before the 16-bit store
    std::int64_t highest = 0;
};

// A value taken modulo 2^32 into -2^31 to 2^31 - 1, as the decoder's 32-bit
// arithmetic leaves it.
std::int64_t wrap32(std::int64_t v) {
    const std::int64_t m = ((v % 4294967296) + 4294967296) % 4294967296;
    return m >= 2147483648 ? m - 4294967296 : m;
}

std::int64_t wrap16(std::int64_t v) {
    const std::int64_t m = ((v % 65536) + 65536) % 65536;
    return m >= 32768 ? m - 65536 : m;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The decoder's prediction from the two values before: the weighted sum in
// 32 bits, then its floor / 256.
std::int64_t model_prediction(std::int64_t h1, std::int64_t h2, int f) {
    return floor_div(wrap32(h1 * filters[f][0] + h2 * filters[f][1]), 256);
}

// Decodes blocks the slow way, in 64-bit arithmetic wrapped where the
// decoder's 32 bits wrap.
wv3_decoded model_wv3(const std::vector<std::uint8_t>& entry) {
    const std::uint16_t channels = read_u16le(&entry[10]);
    const std::uint32_t blocks = read_u32le(&entry[26]);
    wv3_decoded d;
    d.pcm.resize(140 * std::size_t{blocks});
    std::int64_t hist[2][2] = {};
    for (std::uint32_t b = 0; b < blocks; ++b) {
        const std::uint8_t* block = &entry[38 + 72 * std::size_t{b}];
        for (int h = 0; h < 2; ++h) {
            const int f = block[h] >> 4;
            const int shift = block[h] & 15;
            std::int64_t* hs = hist[channels == 2 ? h : 0];
            for (int k = 0; k < 70; ++k) {
                int code = (block[2 + 35 * h + k / 2] >> (4 * (k % 2))) & 15;
                code = code >= 8 ? code - 16 : code;
                const std::int64_t v =
                    wrap32(code * (std::int64_t{1} << shift) + model_prediction(hs[0], hs[1], f));
                hs[1] = hs[0];
                hs[0] = v;
                d.lowest = std::min(d.lowest, v);
                d.highest = std::max(d.highest, v);
                const std::size_t at = channels == 2 ? 2 * k + h : 70 * h + k;
                d.pcm[140 * std::size_t{b} + at] = static_cast<std::int16_t>(wrap16(v));
            }
        }
    }
    return d;
}

std::vector<std::uint8_t> wv3_of(const samples& pcm, std::uint16_t channels,
                                 wv3_search search = wv3_search::per_half) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(encode_wv3(pcm.data(), pcm.size(), channels, 22050, 7, search, out));
    return out;
}

// Every control byte in turn: a block whose halves decode exactly from random
// codes under it must come back exactly, whichever filter and shift it needs.
TEST(Wv3Encoder, FindsEveryFilterAndShift) {
    std::mt19937 rng(11);
    for (int control = 0; control < 128; ++control) {
        std::vector<std::uint8_t> entry(38 + 72, 0);
        write_u16le(&entry[10], 1);
        write_u32le(&entry[26], 1);
        entry[38] = entry[39] = static_cast<std::uint8_t>(control);
        // Codes drawn at random among those that keep the value in 16 bits;
        // a draw that runs out of such codes starts again.
        const int k0 = filters[control >> 4][0];
        const int k1 = filters[control >> 4][1];
        const int shift = control & 15;
        samples target;
        while (target.size() < 140) {
            target.clear();
            std::int64_t h1 = 0;
            std::int64_t h2 = 0;
            while (target.size() < 140) {
                const auto prediction =
                    static_cast<std::int64_t>(std::floor((h1 * k0 + h2 * k1) / 256.0));
                std::vector<std::int64_t> values;
                for (int code = -8; code <= 7; ++code) {
                    const std::int64_t v = code * (std::int64_t{1} << shift) + prediction;
                    if (v >= -32768 && v <= 32767) {
                        values.push_back(v);
                    }
                }
                if (values.empty()) {
                    break;
                }
                const std::int64_t v =
                    values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
                h2 = h1;
                h1 = v;
                target.push_back(static_cast<std::int16_t>(v));
            }
        }
        const wv3_decoded d = model_wv3(wv3_of(target, 1));
        EXPECT_EQ(d.pcm, target) << "control byte " << control;
    }
}

// A control byte's greedy squared error over a half from history (h1, h2):
// each code the one whose stored sample (the value's low 16 bits) is
// nearest; of codes as near, the one whose 32-bit value is nearer, then the
// higher code.
std::int64_t greedy_error(const samples& t, int control, std::int64_t h1, std::int64_t h2) {
    const std::int64_t step = std::int64_t{1} << (control & 15);
    std::int64_t error = 0;
    for (const std::int16_t target : t) {
        const std::int64_t p = model_prediction(h1, h2, control >> 4);
        std::int64_t best_error = INT64_MAX;
        std::int64_t best_distance = INT64_MAX;
        std::int64_t best_v = 0;
        for (int d = -8; d <= 7; ++d) {
            const std::int64_t v = wrap32(p + d * step);
            const std::int64_t e = (target - wrap16(v)) * (target - wrap16(v));
            const std::int64_t distance = std::abs(target - v);
            if (e < best_error || (e == best_error && distance <= best_distance)) {
                best_error = e;
                best_distance = distance;
                best_v = v;
            }
        }
        error += best_error;
        h2 = h1;
        h1 = best_v;
    }
    return error;
}

// The least squared error over a half that any control byte reaches from a
// zero history.
std::int64_t least_half_error(const samples& t) {
    std::int64_t least = INT64_MAX;
    for (int control = 0; control < 128; ++control) {
        least = std::min(least, greedy_error(t, control, 0, 0));
    }
    return least;
}

// The per-half search takes the control byte of least error, each code
// judged by the sample it stores: near the rails a value past 16 bits,
// wrapped, is often the nearest.
TEST(Wv3Encoder, EachHalfHasTheLeastErrorAnyControlByteGives) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 300; ++trial) {
        samples half(70);
        std::int32_t walk = std::uniform_int_distribution<int>(-32768, 32767)(rng);
        // Random walks with jumps to the rails, and walks that press against a
        // rail, where the steady state of every filter would reach 32,768.
        const int rail = trial % 3 == 0 ? 0 : trial % 3 == 1 ? 32767 : -32768;
        for (std::int16_t& v : half) {
            const int pick = std::uniform_int_distribution<int>(0, 5)(rng);
            walk = std::clamp(walk + std::uniform_int_distribution<int>(-6000, 6000)(rng), -32768,
                              32767);
            v = static_cast<std::int16_t>(rail != 0   ? (pick == 0 ? walk : rail)
                                          : pick == 0 ? 32767
                                          : pick == 1 ? -32768
                                                      : walk);
        }
        const wv3_decoded d = model_wv3(wv3_of(half, 1));
        std::int64_t error = 0;
        for (std::size_t k = 0; k < half.size(); ++k) {
            error += (std::int64_t{half[k]} - d.pcm[k]) * (std::int64_t{half[k]} - d.pcm[k]);
        }
        EXPECT_EQ(error, least_half_error(half)) << "trial " << trial;
    }
}

// The trials of a half come out the same whichever control bytes are tried
// first: the best by error, equal errors by rank (the previous half's choice
// first, then by value, 0 in the choice's place), as the model ranks all
// 128. Ties are where the order of the trials could show: silence codes
// exactly under every control byte from a zero history, and under every
// shift of filter 0 (which predicts nothing) after a loud half; there the
// leads are tied control bytes of high rank, so a lower-ranked trial tried
// after them must still enter with an error only equal to the last kept.
// The beam takes the best error as below 2^32, which filter 0 under shift
// 12 (every sample within 4,095 of its codes' grid) guarantees.
TEST(Wv3Trials, TheBestByErrorThenRankWhicheverRunFirst) {
    struct trial_case {
        const char* name;
        samples half;
        std::int64_t h1;
        std::int64_t h2;
        int chosen;
        std::vector<std::uint8_t> leads;
    };
    std::vector<trial_case> cases = {
        {"silence, leads of the highest ranks",
         samples(70, 0),
         0,
         0,
         0,
         {127, 126, 125, 124, 123, 122}},
        {"silence, chosen among them", samples(70, 0), 0, 0, 0x37, {0x7F, 0x00, 0x37, 0x10, 0x12}},
        {"silence after a loud half, filter 0 from the top",
         samples(70, 0),
         20000,
         19000,
         0x4A,
         {0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}},
        {"a rail from a history past 16 bits",
         samples(70, 32767),
         70000,
         -70000,
         0x19,
         {0x19, 0x29, 0x7F}},
        {"the rail from a history far past 16 bits",
         samples(70, 32767),
         0x5A5A5A5A,
         -0x3C3C3C3C,
         0x0C,
         {}},
    };
    std::mt19937 rng(41);
    for (int i = 0; i < 40; ++i) {
        samples half(70);
        int walk = std::uniform_int_distribution<int>(-32768, 32767)(rng);
        const int spread = std::uniform_int_distribution<int>(0, 3000)(rng);
        for (std::int16_t& v : half) {
            walk = std::clamp(walk + std::uniform_int_distribution<int>(-spread, spread)(rng),
                              -32768, 32767);
            v = static_cast<std::int16_t>(walk);
        }
        std::vector<std::uint8_t> leads(std::uniform_int_distribution<std::size_t>(0, 6)(rng));
        for (std::uint8_t& lead : leads) {
            lead = static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, 127)(rng));
        }
        cases.push_back({"a random walk", half,
                         std::uniform_int_distribution<int>(-40000, 40000)(rng),
                         std::uniform_int_distribution<int>(-40000, 40000)(rng),
                         std::uniform_int_distribution<int>(0, 127)(rng), leads});
    }
    for (const trial_case& c : cases) {
        std::vector<std::pair<std::int64_t, int>> by_error;  // (error, rank) of each control byte
        for (int control = 0; control < 128; ++control) {
            const int rank = control == c.chosen ? 0 : control == 0 ? c.chosen : control;
            by_error.push_back({greedy_error(c.half, control, c.h1, c.h2), rank});
        }
        std::sort(by_error.begin(), by_error.end());
        const auto control_of = [&](int rank) {
            return rank == 0 ? c.chosen : rank == c.chosen ? 0 : rank;
        };
        EXPECT_LE(by_error[0].first, 70 * 4095 * 4095) << c.name;
        const wv3_history h{static_cast<std::uint32_t>(c.h1), static_cast<std::uint32_t>(c.h2)};
        for (const std::size_t keep : {std::size_t{1}, wv3_candidates}) {
            const wv3_trials got =
                wv3_best_trials(c.half.data(), 1, h, static_cast<std::uint8_t>(c.chosen),
                                c.leads.data(), c.leads.size(), keep);
            for (std::size_t k = 0; k < keep; ++k) {
                EXPECT_EQ(got.controls[k], control_of(by_error[k].second))
                    << c.name << ", keep " << keep << ", place " << k;
                EXPECT_EQ(got.errors[k], by_error[k].first)
                    << c.name << ", keep " << keep << ", place " << k;
            }
        }
    }
}

// A beam's path only as good as the best half found so far does not replace
// it. Silence from a zero history codes exactly under every control byte,
// and the beams of the five after the first could code it exactly too; the
// first by rank, 0, stays chosen in every half.
TEST(Wv3Encoder, AnEqualBeamLeavesTheFirstChoice) {
    for (const std::uint16_t channels : {1, 2}) {
        const std::vector<std::uint8_t> entry =
            wv3_of(samples(140 * 3 * channels, 0), channels, wv3_search::look_ahead);
        for (std::size_t b = 0; b < 3 * channels; ++b) {
            EXPECT_EQ(entry[38 + 72 * b], 0) << "channels " << channels << ", block " << b;
            EXPECT_EQ(entry[38 + 72 * b + 1], 0) << "channels " << channels << ", block " << b;
        }
    }
}

// The tie rule near the top rail, where the code is chosen by trying each
// one: under filter 1 and shift 9 a prediction above 29,183 plus 7 steps
// leaves 16 bits. A target halfway between two codes' values is as near to
// both (equal error, equal distance), and the higher code is the one taken.
// The half is built from codes under that control byte: a climb to the rail,
// the halfway target, then random codes from the higher value on, so that
// only the higher choice lets the rest of the half come back exactly.
TEST(Wv3Encoder, TakesTheHigherOfTwoCodesAsNearAtTheRail) {
    constexpr int control = 0x19;
    constexpr std::int64_t step = 512;
    std::mt19937 rng(31);
    samples half;
    std::int64_t h1 = 0;
    std::size_t tie_at = 0;
    std::int64_t higher = 0;
    for (int k = 0; k < 70; ++k) {
        const std::int64_t p = model_prediction(h1, 0, control >> 4);
        std::int64_t v = 0;
        if (tie_at == 0 && p > 32767 - 7 * step && p + step <= 32767) {
            tie_at = half.size();
            higher = p + step;
            half.push_back(static_cast<std::int16_t>(p + step / 2));
            h1 = higher;
            continue;
        }
        if (tie_at == 0) {
            int d = 7;
            while (p + d * step > 32767) {
                --d;
            }
            v = p + d * step;
        } else {
            do {
                v = p + std::uniform_int_distribution<int>(-8, 7)(rng) * step;
            } while (v < -32768 || v > 32767);
        }
        half.push_back(static_cast<std::int16_t>(v));
        h1 = v;
    }
    ASSERT_NE(tie_at, 0u) << "the climb never reached the rail";
    samples pcm = half;
    pcm.resize(140, 0);
    for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
        const std::vector<std::uint8_t> entry = wv3_of(pcm, 1, search);
        EXPECT_EQ(entry[38], control);
        samples want = half;
        want[tie_at] = static_cast<std::int16_t>(higher);
        const wv3_decoded d = model_wv3(entry);
        EXPECT_EQ(samples(d.pcm.begin(), d.pcm.begin() + 70), want);
    }
}

// The same rule far from the rails, where no code's value can leave 16 bits:
// a residual of (2m + 1) / 2 steps lies halfway between codes m and m + 1,
// and m + 1 is taken, for negative residuals and at the ends of the codes
// too. The half starts from a zero history (prediction 0) with that
// residual under filter 1 and shift 9, then random codes from the higher
// value on, which only the higher choice brings back exactly.
TEST(Wv3Encoder, TakesTheHigherOfTwoCodesAsNearAwayFromTheRails) {
    constexpr int control = 0x19;
    constexpr std::int64_t step = 512;
    for (const int m : {0, -1, -2, 6, -8}) {
        std::mt19937 rng(static_cast<unsigned>(40 + m));
        samples half = {static_cast<std::int16_t>((2 * m + 1) * step / 2)};
        samples want = {static_cast<std::int16_t>((m + 1) * step)};
        std::int64_t h1 = want[0];
        while (half.size() < 70) {
            const std::int64_t p = model_prediction(h1, 0, control >> 4);
            std::int64_t v = 0;
            do {
                v = p + std::uniform_int_distribution<int>(-8, 7)(rng) * step;
            } while (v < -28000 || v > 28000);
            half.push_back(static_cast<std::int16_t>(v));
            want.push_back(static_cast<std::int16_t>(v));
            h1 = v;
        }
        samples pcm = half;
        pcm.resize(140, 0);
        for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
            const std::vector<std::uint8_t> entry = wv3_of(pcm, 1, search);
            EXPECT_EQ(entry[38], control) << "residual " << 2 * m + 1 << " half steps";
            const wv3_decoded d = model_wv3(entry);
            EXPECT_EQ(samples(d.pcm.begin(), d.pcm.begin() + 70), want)
                << "residual " << 2 * m + 1 << " half steps";
        }
    }
}

// Full-scale square waves, down to a period of two samples, and noise at the
// rails, with either search: values leave 16 bits and run on in the
// history, and the tool's own decoder agrees with the model, which the tests
// above take as the judge.
TEST(Wv3Encoder, ValuesPastSixteenBitsDecodeAlikeInModelAndTool) {
    std::mt19937 rng(5);
    for (const std::uint16_t channels : {1, 2}) {
        samples pcm;
        for (int i = 0; i < 140 * 60; ++i) {
            // Square waves of periods 14 to 24 samples, and then of 2.
            const bool high = i < 140 * 40 ? (i / (7 + i / 1400)) % 2 == 0 : i / channels % 2 == 0;
            const int jitter = i < 140 * 40 ? std::uniform_int_distribution<int>(0, 300)(rng) : 0;
            pcm.push_back(static_cast<std::int16_t>(high ? 32767 - jitter : -32768 + jitter));
        }
        for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
            const std::vector<std::uint8_t> entry = wv3_of(pcm, channels, search);
            const wv3_decoded d = model_wv3(entry);
            EXPECT_TRUE(d.lowest < -32768 || d.highest > 32767) << channels;
            const auto tool = model_decode(entry.data(), entry.size());
            ASSERT_TRUE(tool.has_value());
            EXPECT_EQ(*tool, d.pcm);
        }
    }
}

// A quiet passage after a loud one: its samples, all within -8 to 7, are
// exactly the codes under control byte 0 (no prediction, shift 0), which no
// other control byte matches. The loud halves leave another control byte as
// the one tried first, so control 0 must still be tried.
TEST(Wv3Encoder, CodesAQuietPassageAfterALoudOneExactly) {
    std::mt19937 rng(23);
    for (const std::uint16_t channels : {1, 2}) {
        samples pcm;
        for (int i = 0; i < 140 * 4; ++i) {
            pcm.push_back(static_cast<std::int16_t>(20000 * std::sin(i * 0.05 / channels)));
        }
        const std::size_t quiet_from = pcm.size();
        for (int i = 0; i < 140 * 4; ++i) {
            pcm.push_back(
                static_cast<std::int16_t>(std::uniform_int_distribution<int>(-8, 7)(rng)));
        }
        for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
            const std::vector<std::uint8_t> entry = wv3_of(pcm, channels, search);
            EXPECT_NE(entry[38 + 72 * 3], 0) << "the loud passage needs another control byte";
            const wv3_decoded d = model_wv3(entry);
            EXPECT_EQ(samples(d.pcm.begin() + static_cast<std::ptrdiff_t>(quiet_from), d.pcm.end()),
                      samples(pcm.begin() + static_cast<std::ptrdiff_t>(quiet_from), pcm.end()))
                << "channels " << channels;
        }
    }
}

TEST(Wv3Encoder, HeaderAndSilentPadding) {
    for (const std::uint16_t channels : {1, 2}) {
        const samples pcm(141 * channels, 1000);  // one sample frame past a block in mono
        std::vector<std::uint8_t> out = {0xAA};   // appended after what is there
        ASSERT_TRUE(
            encode_wv3(pcm.data(), pcm.size(), channels, 44100, 7, wv3_search::per_half, out));
        const std::uint32_t blocks = (pcm.size() + 139) / 140;
        ASSERT_EQ(out.size(), 1 + 38 + 72 * std::size_t{blocks});
        EXPECT_EQ(out[0], 0xAA);
        const std::vector<std::uint8_t> entry(out.begin() + 1, out.end());
        EXPECT_EQ(std::vector<std::uint8_t>(entry.begin(), entry.begin() + 6),
                  (std::vector<std::uint8_t>{'W', 'V', '3', '.', '0', 0}));
        EXPECT_EQ(read_u32le(&entry[6]), 38u);
        EXPECT_EQ(read_u16le(&entry[10]), channels);
        EXPECT_EQ(read_u16le(&entry[12]), 7);
        EXPECT_EQ(read_u32le(&entry[14]), 44100u);
        EXPECT_EQ(read_u32le(&entry[26]), blocks);
        const wv3_decoded d = model_wv3(entry);
        // The padding decodes near silence: the coder follows the drop to 0.
        EXPECT_LT(std::abs(d.pcm.back()), 64) << channels;
    }
}

TEST(Wv3Encoder, RefusesMoreBlocksThanTheHeaderCanDescribe) {
    // Only the count is looked at before anything is read.
    const samples one(1, 0);
    std::vector<std::uint8_t> out = {1, 2};
    EXPECT_FALSE(encode_wv3(one.data(), std::size_t{15'339'168} * 140 + 1, 1, 44100, 2,
                            wv3_search::per_half, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2}));
}

// ---------------------------------------------------------------------------
// WV5A

// The shortest stream for an index sequence, by a dynamic program that tries
// every run ending at every position: literal runs of 1 to 256 and repeat runs
// of 2 to 65,535 equal indices.
std::size_t shortest_stream(const std::vector<std::uint8_t>& x) {
    const std::size_t n = x.size();
    std::vector<std::size_t> best(n + 1, SIZE_MAX);
    best[0] = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t len = 1; len <= std::min<std::size_t>(256, i); ++len) {
            best[i] = std::min(best[i], best[i - len] + (len == 256 ? 257 : len + 2));
        }
        for (std::size_t len = 2; len <= std::min<std::size_t>(65535, i); ++len) {
            if (x[i - len] != x[i - 1]) {
                break;
            }
            const std::size_t bytes = len == 3 || len >= 256 ? 4 : 2;
            best[i] = std::min(best[i], best[i - len] + bytes);
        }
    }
    return best[n];
}

// The decoder's running sum wraps in 16 bits, so the nearest sample may lie
// across the wrap: from +32,767, a delta of +2 reaches -32,767.
std::int16_t wrapped(int a, int delta) {
    const int v = (a + delta + 65536) % 65536;
    return static_cast<std::int16_t>(v >= 32768 ? v - 65536 : v);
}

TEST(Wv5aEncoder, EachIndexIsTheNearestByTheWrappedSum) {
    std::mt19937 rng(3);
    for (const std::uint16_t channels : {1, 2}) {
        samples pcm;
        for (int i = 0; i < 20000; ++i) {
            // Jumps of every size, stretches near both rails, and jumps
            // between the rails.
            const int kind = i / 500 % 4;
            pcm.push_back(static_cast<std::int16_t>(
                kind == 0   ? std::uniform_int_distribution<int>(-32768, 32767)(rng)
                : kind == 1 ? std::uniform_int_distribution<int>(32000, 32767)(rng)
                : kind == 2 ? std::uniform_int_distribution<int>(-32768, -32000)(rng)
                            : (i % 2 == 0 ? 32767 : -32768) +
                                  std::uniform_int_distribution<int>(-3, 3)(rng)));
        }
        const std::vector<std::uint8_t> x = wv5a_indices(pcm.data(), pcm.size(), channels);
        int acc[2] = {0, 0};
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            int& a = acc[channels == 1 ? 0 : i % 2];
            int nearest = 1 << 30;
            for (int j = 0; j < 256; ++j) {
                const int v = wrapped(a, wv5a_delta_table[static_cast<std::size_t>(j)]);
                nearest = std::min(nearest, std::abs(pcm[i] - v));
            }
            const int v = wrapped(a, wv5a_delta_table[x[i]]);
            ASSERT_EQ(std::abs(pcm[i] - v), nearest) << "sample " << i;
            a = v;
        }
    }
}

// Where another index is as near as the previous one, the previous one is
// kept: 9 + 9 and 9 + 11 are both one from 19, so is 11 + 9 and 11 + 11 from
// 21. Either tie order is broken by a rule that ignores the previous index.
TEST(Wv5aEncoder, KeepsThePreviousIndexOnATie) {
    const samples cases[] = {{9, 19}, {11, 21}, {-9, -19}};
    for (const samples& pcm : cases) {
        const std::vector<std::uint8_t> x = wv5a_indices(pcm.data(), pcm.size(), 1);
        ASSERT_EQ(x.size(), 2u);
        EXPECT_EQ(x[1], x[0]) << pcm[0] << ", " << pcm[1];
    }
}

// Index sequences made of stretches whose lengths sit at the run codes'
// limits (2, 3, 255, 256, 257) amid literals.
TEST(Wv5aEncoder, GroupsIntoTheShortestStream) {
    std::mt19937 rng(9);
    const std::size_t lengths[] = {1, 2, 3, 4, 5, 254, 255, 256, 257, 258, 511, 512, 513};
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<std::uint8_t> x;
        while (x.size() < 6000) {
            const std::size_t n = std::uniform_int_distribution<int>(0, 2)(rng) == 0
                                      ? lengths[std::uniform_int_distribution<std::size_t>(
                                            0, std::size(lengths) - 1)(rng)]
                                      : 1;
            const auto index = static_cast<std::uint8_t>(
                std::uniform_int_distribution<int>(0, trial % 2 == 0 ? 3 : 255)(rng));
            x.insert(x.end(), n, index);
        }
        std::vector<std::uint8_t> stream;
        wv5a_group_runs(x.data(), x.size(), stream);
        EXPECT_EQ(stream.size(), shortest_stream(x)) << "trial " << trial;
    }
}

// A literal run of 256 costs 257 bytes (code 1, no count byte), worked out
// by hand: 256 different indices are that one run; two equal ones and 254
// different ones too (a repeat of 2 and a literal of 254 would take 258); 252
// different ones and a repeat of 4 take 254 + 2 = 256, one byte less than
// the literal of 256.
TEST(Wv5aEncoder, PricesALiteralOf256AtItsBytes) {
    std::vector<std::uint8_t> different(256);
    for (std::size_t i = 0; i < different.size(); ++i) {
        different[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> pair_first = different;
    pair_first[1] = pair_first[0];
    std::vector<std::uint8_t> four_last(different.begin(), different.begin() + 252);
    four_last.insert(four_last.end(), 4, 0x77);
    const auto literal_256 = [](const std::vector<std::uint8_t>& x) {
        std::vector<std::uint8_t> s = {0x01};
        s.insert(s.end(), x.begin(), x.end());
        return s;
    };
    std::vector<std::uint8_t> literal_252_repeat_4 = {0x00, 252};
    literal_252_repeat_4.insert(literal_252_repeat_4.end(), four_last.begin(),
                                four_last.begin() + 252);
    literal_252_repeat_4.insert(literal_252_repeat_4.end(), {0x04, 0x77});
    const struct {
        const char* what;
        std::vector<std::uint8_t> x;
        std::vector<std::uint8_t> stream;
        std::uint32_t runs;
    } cases[] = {
        {"256 different", different, literal_256(different), 1},
        {"an equal pair, then 254 different", pair_first, literal_256(pair_first), 1},
        {"252 different, then 4 equal", four_last, literal_252_repeat_4, 2},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> stream;
        EXPECT_EQ(wv5a_group_runs(c.x.data(), c.x.size(), stream), c.runs) << c.what;
        EXPECT_EQ(stream, c.stream) << c.what;
    }
}

// Stretches longer than one repeat run holds, worked out by hand: 65,535 is
// one run of code 3 (4 bytes); 65,536 is 65,534 and 2 (4 + 2), as is 65,538
// (65,534 and 4); 131,070 is two full runs.
TEST(Wv5aEncoder, SplitsStretchesLongerThanOneRun) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {65535, 4}, {65536, 6}, {65538, 6}, {131070, 8}, {131071, 10}};
    for (const auto& [length, bytes] : cases) {
        const std::vector<std::uint8_t> x(length, 200);
        std::vector<std::uint8_t> stream;
        wv5a_group_runs(x.data(), x.size(), stream);
        EXPECT_EQ(stream.size(), bytes) << length;
    }
}

// A repeat of exactly 3 between two other repeats: code 3 is the run with a
// 16-bit count, so three equal indices take four bytes (03 03 00 index); the
// short form 03 index would be read as a count and refused.
TEST(Wv5aEncoder, WritesARepeatOfThreeWithItsCount) {
    std::vector<std::uint8_t> x(5, 0x10);
    x.insert(x.end(), 3, 0x20);
    x.insert(x.end(), 5, 0x30);
    std::vector<std::uint8_t> stream;
    EXPECT_EQ(wv5a_group_runs(x.data(), x.size(), stream), 3u);
    EXPECT_EQ(stream, (std::vector<std::uint8_t>{0x05, 0x10, 0x03, 0x03, 0x00, 0x20, 0x05, 0x30}));

    std::vector<std::uint8_t> entry = {'W', 'V', '5', 'A', 1, 0, 0x22, 0x56, 0, 0};
    entry.resize(18);
    write_u32le(&entry[10], static_cast<std::uint32_t>(x.size()));
    write_u32le(&entry[14], 3);
    entry.insert(entry.end(), stream.begin(), stream.end());
    const auto decoded = model_decode(entry.data(), entry.size());
    ASSERT_TRUE(decoded.has_value());
    samples want;
    std::int16_t acc = 0;
    for (const std::uint8_t index : x) {
        acc = static_cast<std::int16_t>(acc + wv5a_delta_table[index]);
        want.push_back(acc);
    }
    EXPECT_EQ(*decoded, want);
}

// Decoded by the tool's decoder: frame_count and code_count must be exact, or
// the entry is refused. Long stretches cross the grouping's piece boundaries.
TEST(Wv5aEncoder, EntriesDecodeToTheChosenIndices) {
    for (const std::uint16_t channels : {1, 2}) {
        samples pcm(wv5a_grouping_span + 70001, 0);
        for (std::size_t i = 0; i < pcm.size(); ++i) {
            if (i % 300000 > 200000) {
                pcm[i] = static_cast<std::int16_t>((i * 7919) % 20000 - 10000);
            }
        }
        pcm.resize(pcm.size() - pcm.size() % channels);
        std::vector<std::uint8_t> entry;
        ASSERT_TRUE(encode_wv5a(pcm.data(), pcm.size(), channels, 32000, entry));
        EXPECT_EQ(read_u16le(&entry[4]), channels);
        EXPECT_EQ(read_u32le(&entry[6]), 32000u);
        EXPECT_EQ(read_u32le(&entry[10]), pcm.size() / channels);
        const auto decoded = model_decode(entry.data(), entry.size());
        ASSERT_TRUE(decoded.has_value()) << channels;
        // The model of the decoder, replayed over the encoder's own indices.
        const std::vector<std::uint8_t> x = wv5a_indices(pcm.data(), pcm.size(), channels);
        samples want;
        std::int16_t acc[2] = {0, 0};
        for (std::size_t i = 0; i < x.size(); ++i) {
            std::int16_t& a = acc[channels == 1 ? 0 : i % 2];
            a = static_cast<std::int16_t>(a + wv5a_delta_table[x[i]]);
            want.push_back(a);
        }
        EXPECT_EQ(*decoded, want) << channels;
    }
}

TEST(Wv5aEncoder, RefusesSoundsTooLongForTheWavHeader) {
    const samples one(1, 0);
    std::vector<std::uint8_t> out = {1};
    // frame_count x channels x 2 + 36 must fit 32 bits.
    EXPECT_FALSE(encode_wv5a(one.data(), (0xFFFF'FFFFull - 36) / 2 + 1, 1, 44100, out));
    EXPECT_FALSE(encode_wv5a(one.data(), ((0xFFFF'FFFFull - 36) / 4 + 1) * 2, 2, 44100, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1}));
}

}  // namespace
}  // namespace tavrel
