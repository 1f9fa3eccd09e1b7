// The encoders' output, byte for byte, on a fixed table of inputs: each
// entry's FNV-1a 64 digest as the encoders first wrote it. A faster search
// must give exactly these bytes, since archives already made with the old one
// and rebuilt with the new must not change. The inputs are the test-data
// tune, the sample's four pieces, random samples, silence, full-scale square
// waves and signals that hug a rail, where values past 16 bits store the
// nearer sample. Then the WV3.0 search's scalar build against the one that
// evaluates several candidates at once, on random inputs, and the beam's
// selection against the standard library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "sound/wv3_encoder.h"
#include "sound/wv3_lanes.h"
#include "sound/wv5a_encoder.h"
#include "tune.h"

namespace tavrel {
namespace {

using samples = std::vector<std::int16_t>;

std::uint64_t fnv1a64(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xCBF2'9CE4'8422'2325u;
    for (const std::uint8_t b : bytes) {
        h = (h ^ b) * 0x0000'0100'0000'01B3u;
    }
    return h;
}

std::uint64_t fnv1a64(const samples& pcm) {
    std::vector<std::uint8_t> bytes;
    for (const std::int16_t s : pcm) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    return fnv1a64(bytes);
}

// splitmix64: the same numbers on every host.
struct random_source {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E37'79B9'7F4A'7C15u);
        z = (z ^ (z >> 30)) * 0xBF58'476D'1CE4'E5B9u;
        z = (z ^ (z >> 27)) * 0x94D0'49BB'1331'11EBu;
        return z ^ (z >> 31);
    }
    int in(int low, int high) {  // low to high, both included
        return low + static_cast<int>(next() % static_cast<std::uint64_t>(high - low + 1));
    }
};

samples uniform(std::size_t n, std::uint64_t seed) {
    random_source r{seed};
    samples s(n);
    for (std::int16_t& v : s) {
        v = static_cast<std::int16_t>(r.in(-32768, 32767));
    }
    return s;
}

// A random walk, the kind of signal the predictors follow.
samples walk(std::size_t n, std::uint64_t seed, int step) {
    random_source r{seed};
    samples s(n);
    int at = 0;
    for (std::int16_t& v : s) {
        at = std::clamp(at + r.in(-step, step), -32768, 32767);
        v = static_cast<std::int16_t>(at);
    }
    return s;
}

// Full scale, `period` samples a cycle (odd periods are lopsided).
samples square(std::size_t n, std::size_t period) {
    samples s(n);
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<std::int16_t>(i % period < period / 2 ? 32767 : -32768);
    }
    return s;
}

// Near one rail, a few hundred below it, with jumps to it and to the other.
samples rail(std::size_t n, std::uint64_t seed, bool top) {
    random_source r{seed};
    samples s(n);
    for (std::int16_t& v : s) {
        const int pick = r.in(0, 9);
        const int near = top ? 32767 - r.in(0, 400) : -32768 + r.in(0, 400);
        v = static_cast<std::int16_t>(pick == 0 ? 32767 : pick == 1 ? -32768 : near);
    }
    return s;
}

// A tone that swings past full scale and is wrapped, not clipped, as a
// careless mix would be: every filter's steady state leaves 16 bits.
samples wrapped_swing(std::size_t n) {
    samples s(n);
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v += i % 200 < 100 ? 1500 : -1500;
        s[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    }
    return s;
}

// Left and right from two mono signals.
samples interleave(const samples& left, const samples& right) {
    samples s;
    for (std::size_t i = 0; i < left.size(); ++i) {
        s.push_back(left[i]);
        s.push_back(right[i]);
    }
    return s;
}

// The pieces tools/make_sample gives tavrel-pack: 4 s each.
samples sample_piece(std::uint16_t channels, std::uint32_t rate) {
    return testkit::make_tune(4 * rate, channels, rate);
}

enum class format { wv3, wv3_best, wv5a };

struct encoder_case {
    const char* name;
    format as;
    std::uint16_t channels;
    std::uint32_t rate;
    std::function<samples()> make;
    std::uint64_t input;   // of the samples, little-endian
    std::uint64_t digest;  // of the whole entry
};

// The digests below were written by the encoders as they stood before their
// search evaluated several candidates at once.
const std::vector<encoder_case>& cases() {
    static const std::vector<encoder_case> table = {
        // The sample's pieces, as `make sample` packs them, and its WV3.0
        // pieces with --best (their first seconds).
        {"SampleTitleMono", format::wv3, 1, 22050, [] { return sample_piece(1, 22050); },
         0xF57493D2C5E30588, 0xE8086BEA7D50AA59},
        {"SampleBattleStereo", format::wv3, 2, 44100, [] { return sample_piece(2, 44100); },
         0x5E5A16FA7068DBED, 0x813B9DE841FD7689},
        {"SampleTownWv5aMono", format::wv5a, 1, 22050, [] { return sample_piece(1, 22050); },
         0xF57493D2C5E30588, 0x8F7E796A1A325E86},
        {"SampleEndingWv5aStereo", format::wv5a, 2, 44100, [] { return sample_piece(2, 44100); },
         0x5E5A16FA7068DBED, 0x35812FA85593B943},
        {"SampleTitleMonoBest", format::wv3_best, 1, 22050,
         [] { return testkit::make_tune(44100, 1, 22050); }, 0x1D6630360976DB2C,
         0x56477444EA57E552},
        {"SampleBattleStereoBest", format::wv3_best, 2, 44100,
         [] { return testkit::make_tune(11025, 2, 44100); }, 0x90E5A70185333852,
         0x4B795E099C65A0B6},
        // The tune over a noise floor, odd lengths.
        {"TuneFloorMono", format::wv3, 1, 44100,
         [] { return testkit::make_tune(20001, 1, 44100, 60); }, 0x1AA605D099528D64,
         0x4BDB4891EEE59F63},
        {"TuneFloorMonoBest", format::wv3_best, 1, 44100,
         [] { return testkit::make_tune(20001, 1, 44100, 60); }, 0x1AA605D099528D64,
         0x7928D4F62DD818DF},
        {"TuneFloorStereo", format::wv3, 2, 44100,
         [] { return testkit::make_tune(9999, 2, 44100, 60); }, 0x04EB6909D51EF294,
         0xF847176D76D1092C},
        {"TuneFloorStereoBest", format::wv3_best, 2, 44100,
         [] { return testkit::make_tune(9999, 2, 44100, 60); }, 0x04EB6909D51EF294,
         0xBE73A3B452675284},
        {"TuneFloorWv5aStereo", format::wv5a, 2, 44100,
         [] { return testkit::make_tune(9999, 2, 44100, 60); }, 0x04EB6909D51EF294,
         0x9BFBADD2CB875986},
        // Random samples, every value equally likely.
        {"UniformMono", format::wv3, 1, 8000, [] { return uniform(4201, 1); }, 0x7965925D724F7188,
         0xC4C1BEAACCCAC82F},
        {"UniformMonoBest", format::wv3_best, 1, 8000, [] { return uniform(4201, 1); },
         0x7965925D724F7188, 0x00653180D6DD617F},
        {"UniformStereo", format::wv3, 2, 8000, [] { return uniform(2 * 2101, 2); },
         0xFE76719E75DC6D94, 0xFAB9018B00632939},
        {"UniformStereoBest", format::wv3_best, 2, 8000, [] { return uniform(2 * 2101, 2); },
         0xFE76719E75DC6D94, 0xA0693096F01AA6F4},
        {"UniformWv5aMono", format::wv5a, 1, 8000, [] { return uniform(4201, 1); },
         0x7965925D724F7188, 0x73C668CFA5057442},
        // Random walks, slow and fast.
        {"WalkSlowMonoBest", format::wv3_best, 1, 22050, [] { return walk(7001, 3, 40); },
         0x201BFE00A63DE5DB, 0x2F866740946B874E},
        {"WalkFastMono", format::wv3, 1, 22050, [] { return walk(7001, 4, 3000); },
         0xE4D34BD048882323, 0x5B72DCEF0DC22659},
        {"WalkFastMonoBest", format::wv3_best, 1, 22050, [] { return walk(7001, 4, 3000); },
         0xE4D34BD048882323, 0x5A7DEDC3188243B6},
        {"WalkStereoBest", format::wv3_best, 2, 22050,
         [] { return interleave(walk(3001, 5, 200), walk(3001, 6, 2500)); }, 0xB0028C73508D0132,
         0x932D93A6A0C524AB},
        // Silence, and lengths around a block: none, one sample, one short
        // of a block, one past it.
        {"SilenceMono", format::wv3, 1, 22050, [] { return samples(701, 0); }, 0x74430B76F70DC24D,
         0x0BDA63AC446ADD2E},
        {"SilenceStereoBest", format::wv3_best, 2, 22050, [] { return samples(2 * 350, 0); },
         0xFDF3AABEC5C58E85, 0xB6D6443CB574E20C},
        {"EmptyMono", format::wv3, 1, 22050, [] { return samples(); }, 0xCBF29CE484222325,
         0x428D8F9EF6A0E288},
        {"OneSampleBest", format::wv3_best, 1, 22050, [] { return samples(1, -12345); },
         0x0AB59907B70E708B, 0x7E73C812A4A0E3C5},
        {"BlockLessOneBest", format::wv3_best, 1, 22050, [] { return walk(139, 7, 900); },
         0xBD011D9ECE1EBCDA, 0x74E0F1F0873769E0},
        {"BlockAndOneBest", format::wv3_best, 1, 22050, [] { return walk(141, 8, 900); },
         0x2D47C93F147E6184, 0x59AACAEFEF818495},
        {"OddStereoFrames", format::wv3, 2, 22050,
         [] { return interleave(walk(211, 9, 700), walk(211, 10, 700)); }, 0xDB2F8A7F6D200E6C,
         0x92DBDDAF02E4181E},
        // Full-scale square waves.
        {"SquareMono", format::wv3, 1, 44100, [] { return square(3001, 100); }, 0x9FAFAECEDD169B6B,
         0xD75FFE8BF4E7170F},
        {"SquareMonoBest", format::wv3_best, 1, 44100, [] { return square(3001, 100); },
         0x9FAFAECEDD169B6B, 0x5EB5E2EE2909B3B0},
        {"SquareOddBest", format::wv3_best, 1, 44100, [] { return square(2999, 37); },
         0xA4AE760252972315, 0x436D36D662DB8E47},
        {"SquareStereoBest", format::wv3_best, 2, 44100,
         [] { return interleave(square(1401, 20), square(1401, 71)); }, 0x0799E728CA72F4EB,
         0xB92599F376B53F05},
        {"SquareWv5aMono", format::wv5a, 1, 44100, [] { return square(3001, 100); },
         0x9FAFAECEDD169B6B, 0xB31C5543C7935FE6},
        // Random samples whose tries spread past the beam's direct table of
        // cells, on one side or the other (written by the encoder before
        // the table existed).
        {"SpreadLowMonoBest", format::wv3_best, 1, 8000, [] { return uniform(1400, 12000); },
         0xA0B5E95A7275B008, 0x417FA190A0C4D384},
        {"SpreadHighMonoBest", format::wv3_best, 1, 8000, [] { return uniform(1400, 6000); },
         0x41BB0A18310A44D9, 0x0EAA3AFE09724B12},
        {"SpreadBeforeMonoBest", format::wv3_best, 1, 8000, [] { return uniform(1400, 18000); },
         0x09B24857675FF658, 0xF675DE4DDB5338A1},
        // Rail-hugging signals and a wrapped swing.
        {"RailTopMono", format::wv3, 1, 22050, [] { return rail(2801, 11, true); },
         0x72A4E61678B04280, 0xD8C5A6DF11067B48},
        {"RailTopMonoBest", format::wv3_best, 1, 22050, [] { return rail(2801, 11, true); },
         0x72A4E61678B04280, 0xCFFCF0CEEBD779C8},
        {"RailBottomMonoBest", format::wv3_best, 1, 22050, [] { return rail(2801, 12, false); },
         0xFCA8B11551D948BD, 0xE9C36C2249BD3994},
        {"RailStereoBest", format::wv3_best, 2, 22050,
         [] { return interleave(rail(1401, 13, true), rail(1401, 14, false)); }, 0xF70CE38BB157F47E,
         0xADEA03DBA3A08B17},
        {"WrappedSwingMono", format::wv3, 1, 22050, [] { return wrapped_swing(4001); },
         0xC154D85DAE1774CA, 0xB72A36AEC9B6243C},
        {"WrappedSwingMonoBest", format::wv3_best, 1, 22050, [] { return wrapped_swing(4001); },
         0xC154D85DAE1774CA, 0x92E6FA5751F5B3CA},
    };
    return table;
}

std::vector<std::uint8_t> encode(const encoder_case& c, const samples& pcm) {
    std::vector<std::uint8_t> out;
    const auto block_align = static_cast<std::uint16_t>(2 * c.channels);
    const bool ok =
        c.as == format::wv5a
            ? encode_wv5a(pcm.data(), pcm.size(), c.channels, c.rate, out)
            : encode_wv3(pcm.data(), pcm.size(), c.channels, c.rate, block_align,
                         c.as == format::wv3 ? wv3_search::per_half : wv3_search::look_ahead, out);
    EXPECT_TRUE(ok);
    return out;
}

class EncoderBytes : public testing::TestWithParam<std::size_t> {};

TEST_P(EncoderBytes, AsFirstWritten) {
    const encoder_case& c = cases()[GetParam()];
    const samples pcm = c.make();
    const std::uint64_t input = fnv1a64(pcm);
    const std::uint64_t digest = fnv1a64(encode(c, pcm));
    char shown[64];
    std::snprintf(shown, sizeof shown, "0x%016" PRIX64 ", 0x%016" PRIX64, input, digest);
    // A tune made differently (another C library's sin or exp) is a
    // different input, not a different encoder.
    ASSERT_EQ(input, c.input) << c.name << ": the input is not the one recorded: " << shown;
    EXPECT_EQ(digest, c.digest) << c.name << " now gives " << shown;
}

INSTANTIATE_TEST_SUITE_P(Table, EncoderBytes, testing::Range<std::size_t>(0, cases().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                             return std::string(cases()[info.param].name);
                         });

// Random signals of every kind above, mono and stereo, of random lengths,
// both searches: the lanes give the scalar build's bytes.
TEST(EncoderWidths, LanesGiveTheScalarBytes) {
    random_source r{77};
    for (int trial = 0; trial < 48; ++trial) {
        const auto channels = static_cast<std::uint16_t>(1 + trial % 2);
        const std::size_t frames = 1 + static_cast<std::size_t>(r.in(0, 900));
        const std::size_t n = frames * channels;
        const std::uint64_t seed = r.next();
        samples pcm;
        switch (trial / 2 % 6) {
            case 0:
                pcm = uniform(n, seed);
                break;
            case 1:
                pcm = walk(n, seed, r.in(1, 6000));
                break;
            case 2:
                pcm = rail(n, seed, trial % 4 < 2);
                break;
            case 3:
                pcm = square(n, static_cast<std::size_t>(r.in(2, 300)));
                break;
            case 4:
                pcm = wrapped_swing(n);
                break;
            default:
                pcm = interleave(walk(n, seed, 30), walk(n, seed + 1, 30));
                pcm.resize(n);
                break;
        }
        for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
            std::vector<std::uint8_t> scalar;
            std::vector<std::uint8_t> lanes;
            ASSERT_TRUE(
                encode_wv3_width(1, pcm.data(), pcm.size(), channels, 22050, 4, search, scalar));
            ASSERT_TRUE(encode_wv3_width(wv3_lanes, pcm.data(), pcm.size(), channels, 22050, 4,
                                         search, lanes));
            EXPECT_EQ(scalar, lanes)
                << "trial " << trial << ", search " << static_cast<int>(search);
        }
    }
}

// The beam's selection moves its tries exactly as the GNU C++ library's
// nth_element does, which every --best sound so far was searched with: ties
// (few distinct errors), every error different, and organ pipes, on which the
// splits go too deep and the heap finishes. Only where that library is the
// one built with.
TEST(BeamSelection, AsTheGnuLibrarysNthElement) {
#ifndef __GLIBCXX__
    GTEST_SKIP() << "not built with the GNU C++ library";
#else
    struct shape {
        const char* name;
        std::uint64_t (*error)(std::size_t i, std::size_t n, random_source& r);
    };
    const shape shapes[] = {
        {"few errors", [](std::size_t, std::size_t,
                          random_source& r) { return static_cast<std::uint64_t>(r.in(0, 3)); }},
        {"many errors",
         [](std::size_t, std::size_t, random_source& r) { return r.next() % 1'000'000'000'000; }},
        {"organ pipe",
         [](std::size_t i, std::size_t n, random_source&) {
             return static_cast<std::uint64_t>(std::min(i, n - i));
         }},
        {"sawtooth", [](std::size_t i, std::size_t,
                        random_source&) { return static_cast<std::uint64_t>(i % 7); }},
    };
    const auto by_error = [](std::uint64_t a, std::uint64_t b) { return a >> 8 < b >> 8; };
    random_source r{5};
    for (const shape& s : shapes) {
        for (int trial = 0; trial < 3000; ++trial) {
            const auto n = static_cast<std::size_t>(r.in(wv3_beam_width + 1, wv3_beam_tries));
            std::vector<std::uint64_t> mine(n);
            for (std::size_t i = 0; i < n; ++i) {
                mine[i] = s.error(i, n, r) << 8 | i;
            }
            std::vector<std::uint64_t> library = mine;
            wv3_select_kept(mine.data(), n);
            std::nth_element(library.begin(), library.begin() + wv3_beam_width, library.end(),
                             by_error);
            ASSERT_EQ(mine, library) << s.name << ", " << n << " tries, trial " << trial;
        }
    }
#endif
}

}  // namespace
}  // namespace tavrel
