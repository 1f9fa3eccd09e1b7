// The loudness meter against the loudness standard's own numbers: its
// K-weighting table at 48 kHz, the compliance cases that are plain sines
// (integrated loudness and true peak) at 48 kHz and at the archives' rates,
// the calibration tone, dual mono, the gates, the blocks, and results that
// do not depend on how the samples are cut.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fit/design.h"
#include "fit/fit.h"
#include "pinned.h"
#include "signals.h"

namespace tavrel::fit {
namespace {

using testing::tone_part;

measurement measured(const std::vector<std::int16_t>& v, std::uint32_t rate,
                     std::uint16_t channels) {
    measurement m;
    EXPECT_EQ(measure(v.data(), v.size(), rate, channels, m), failure::none);
    return m;
}

std::string rate_name(const ::testing::TestParamInfo<std::uint32_t>& info) {
    return "Hz" + std::to_string(info.param);
}

TEST(KWeighting, ReproducesTheTableAt48kHz) {
    const k_weighting k = k_weighting_at(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-14);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-14);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-14);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-14);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-14);
    EXPECT_EQ(k.high_pass.b0, 1);
    EXPECT_EQ(k.high_pass.b1, -2);
    EXPECT_EQ(k.high_pass.b2, 1);
    EXPECT_NEAR(k.high_pass.a1, -1.99004745483398, 1e-14);
    EXPECT_NEAR(k.high_pass.a2, 0.99007225036621, 1e-14);
}

// The compliance cases of stereo 1 kHz sines, in phase on both channels.
struct loudness_case {
    const char* name;
    std::vector<tone_part> parts;
    double expected;
    double tolerance;
};

const std::vector<loudness_case>& loudness_cases() {
    static const std::vector<loudness_case> cases = {
        {"Case1", {{20, -23}}, -23.0, 0.1},
        {"Case2", {{20, -33}}, -33.0, 0.1},
        {"Case3RelativeGate", {{10, -36}, {60, -23}, {10, -36}}, -23.0, 0.1},
        {"Case4BothGates", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0, 0.1},
        {"Case5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0, 0.1},
        {"Calibration", {{20, -18}}, -18.0, 0.05},
    };
    return cases;
}

class ComplianceLoudness : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ComplianceLoudness, ReadsTheExpectedLoudness) {
    const std::uint32_t rate = GetParam();
    for (const loudness_case& c : loudness_cases()) {
        const measurement m = measured(testing::tones(c.parts, 1000, rate, 2), rate, 2);
        ASSERT_EQ(m.state, loudness_state::measured) << c.name;
        EXPECT_NEAR(m.integrated_lufs, c.expected, c.tolerance) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ComplianceLoudness,
                         ::testing::Values(48000u, 44100u, 32000u, 22050u, 11025u, 8000u),
                         rate_name);

// The true-peak cases: sines with fades, one per channel pair, at 48 kHz and
// at the archives' rates (the frequencies scale with the rate).
struct peak_case {
    const char* name;
    double rate_fraction;
    double amplitude;
    double phase;
    double expected;
};

class ComplianceTruePeak : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ComplianceTruePeak, ReadsWithinTheTolerance) {
    const std::uint32_t rate = GetParam();
    const peak_case cases[] = {
        {"Case15", 1.0 / 4, 0.50, 0, -6.0},  {"Case16", 1.0 / 4, 0.50, 45, -6.0},
        {"Case17", 1.0 / 6, 0.50, 60, -6.0}, {"Case18", 1.0 / 8, 0.50, 67.5, -6.0},
        {"Case19", 1.0 / 4, 1.41, 45, +3.0},
    };
    for (const peak_case& c : cases) {
        const auto v = testing::to_int16(
            testing::faded_sine(rate * c.rate_fraction, c.amplitude, c.phase, 1, 0.01, rate, 2));
        const measurement m = measured(v, rate, 2);
        EXPECT_LE(m.true_peak_dbtp, c.expected + 0.2) << c.name;
        EXPECT_GE(m.true_peak_dbtp, c.expected - 0.4) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ComplianceTruePeak, ::testing::Values(48000u, 44100u, 22050u),
                         rate_name);

// 4x below 96 kHz, 2x below 192 kHz, none from there: a quarter-rate sine at
// 45 degrees has its samples 3 dB below its peak, which 2x finds exactly.
TEST(TruePeak, OversamplesByTheRate) {
    struct row {
        std::uint32_t rate;
        double expected;
    };
    for (const row r : {row{88200, -6.02}, row{96000, -6.02}, row{192000, -9.03}}) {
        const auto v =
            testing::to_int16(testing::faded_sine(r.rate / 4.0, 0.5, 45, 0.5, 0.01, r.rate, 1));
        EXPECT_NEAR(measured(v, r.rate, 1).true_peak_dbtp, r.expected, 0.02) << r.rate;
    }
}

// Measured for its loudness alone, a sound's true peak is its sample peak
// and everything else the same bits as with the true peak.
TEST(TruePeak, LeftOutItChangesNothingElse) {
    for (const std::uint32_t rate : {44100u, 48000u}) {
        // A quarter-rate sine at 45 degrees: its samples lie 3 dB below its peaks.
        const auto v =
            testing::to_int16(testing::faded_sine(rate / 4.0, 0.5, 45, 1, 0.01, rate, 2));
        measurement full;
        measurement loudness;
        ASSERT_EQ(measure(v.data(), v.size(), rate, 2, full), failure::none);
        ASSERT_EQ(measure(v.data(), v.size(), rate, 2, loudness, peak_reading::sample_peak),
                  failure::none);
        EXPECT_NEAR(20 * std::log10(full.true_peak / full.sample_peak), 3.01, 0.05) << rate;
        EXPECT_EQ(loudness.true_peak, loudness.sample_peak) << rate;
        EXPECT_NEAR(loudness.true_peak_dbtp, 20 * std::log10(loudness.sample_peak), 1e-9) << rate;
        EXPECT_EQ(loudness.sample_peak, full.sample_peak) << rate;
        EXPECT_EQ(testing::bits_of(loudness.integrated_lufs),
                  testing::bits_of(full.integrated_lufs))
            << rate;
        EXPECT_EQ(loudness.state, full.state) << rate;
        EXPECT_EQ(loudness.blocks_kept, full.blocks_kept) << rate;
        EXPECT_EQ(loudness.frames, full.frames) << rate;
    }
}

TEST(TruePeak, IsNeverBelowTheSamplePeak) {
    // A lone full-scale sample: the interpolator's phases read it lower.
    std::vector<std::int16_t> v(48000, 0);
    v[1000] = -32768;
    const measurement m = measured(v, 48000, 1);
    EXPECT_EQ(m.sample_peak, 1.0);
    EXPECT_EQ(m.true_peak, 1.0);
    EXPECT_EQ(m.true_peak_dbtp, 0.0);
}

TEST(TruePeak, ReachesTheFirstAndLastSamples) {
    // Eight samples of a quarter-rate sine at 45 degrees, at the very start
    // or the very end of the sound: its peaks lie between samples that only
    // the interpolator's first and last points see.
    for (const bool at_end : {false, true}) {
        std::vector<float> v(4800 + 37, 0);
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t at = at_end ? v.size() - 8 + i : i;
            v[at] = static_cast<float>(16384 * std::sin(testing::pi / 2 * i + testing::pi / 4));
        }
        meter m;
        ASSERT_EQ(m.start(48000, 1), failure::none);
        m.add(v.data(), v.size());
        const measurement r = m.result();
        EXPECT_NEAR(20 * std::log10(r.sample_peak), -9.03, 0.01);
        EXPECT_GT(r.true_peak_dbtp, -7.0) << (at_end ? "at the end" : "at the start");
    }
}

TEST(TruePeak, AQuietStretchCanStillHoldThePeak) {
    // Samples signed as the half-sample interpolator's taps add up between
    // two of them to about twice any one of them: a burst of them after a
    // lone sample only a little lower than that still gives the peak. The
    // meter leaves out points that cannot pass the peak so far; these could.
    std::vector<float> burst(4800, 0);
    for (int k = 0; k < 24; ++k) {
        const double t = k - 11.5;
        burst[3000 + k] = (std::sin(testing::pi * t) / t > 0 ? 1 : -1) * 0.3f * 32768;
    }
    const auto peak_of = [](const std::vector<float>& v) {
        meter m;
        EXPECT_EQ(m.start(48000, 1), failure::none);
        m.add(v.data(), v.size());
        return m.result().true_peak;
    };
    const double alone = peak_of(burst);
    EXPECT_GT(alone, 0.3 * 1.8);
    std::vector<float> both(4800, 0);
    both[100] = static_cast<float>(std::round(0.97 * alone * 32768));
    EXPECT_EQ(peak_of(both), both[100] / 32768.0);
    both.insert(both.end(), burst.begin(), burst.end());
    EXPECT_EQ(peak_of(both), alone);
}

TEST(DualMono, AMonoSoundMeasuresAsBothSpeakers) {
    const auto mono = testing::tones({{10, -20}}, 1000, 44100, 1);
    const auto both = testing::tones({{10, -20}}, 1000, 44100, 2);
    std::vector<std::int16_t> left_only = both;
    for (std::size_t i = 1; i < left_only.size(); i += 2) {
        left_only[i] = 0;
    }
    const double m = measured(mono, 44100, 1).integrated_lufs;
    EXPECT_NEAR(m, measured(both, 44100, 2).integrated_lufs, 1e-9);
    EXPECT_NEAR(m - measured(left_only, 44100, 2).integrated_lufs, 10 * std::log10(2.0), 1e-9);
}

TEST(Loudness, AFullScaleSineInOneChannel) {
    auto v = testing::tones({{10, 0}}, 997, 48000, 2);
    for (std::size_t i = 1; i < v.size(); i += 2) {
        v[i] = 0;
    }
    EXPECT_NEAR(measured(v, 48000, 2).integrated_lufs, -3.01, 0.02);
}

TEST(Loudness, EveryChannelBeyondTwoWeighsOne) {
    // Three channels of one sine: 3/2 of the stereo energy.
    const auto stereo = testing::tones({{10, -20}}, 1000, 48000, 2);
    const auto three = testing::tones({{10, -20}}, 1000, 48000, 3);
    EXPECT_NEAR(
        measured(three, 48000, 3).integrated_lufs - measured(stereo, 48000, 2).integrated_lufs,
        10 * std::log10(1.5), 1e-9);
}

TEST(Loudness, NothingAboveTheAbsoluteGateIsSilent) {
    // -75 dBFS reads about -75 LUFS: every block under -70.
    const measurement quiet = measured(testing::tones({{5, -75}}, 1000, 48000, 2), 48000, 2);
    EXPECT_EQ(quiet.state, loudness_state::silent);
    EXPECT_GT(quiet.blocks, 0u);
    EXPECT_EQ(quiet.blocks_kept, 0u);
    const measurement zeros = measured(std::vector<std::int16_t>(2 * 48000 * 5, 0), 48000, 2);
    EXPECT_EQ(zeros.state, loudness_state::silent);
    EXPECT_EQ(zeros.true_peak, 0);
    EXPECT_TRUE(std::isinf(zeros.true_peak_dbtp) && zeros.true_peak_dbtp < 0);
    // Just above the gate, it counts.
    const measurement above = measured(testing::tones({{5, -66}}, 1000, 48000, 2), 48000, 2);
    EXPECT_EQ(above.state, loudness_state::measured);
}

// Block k runs from the sample nearest to k * 100 ms to the one nearest to
// k * 100 ms + 400 ms; only whole blocks count.
TEST(Blocks, OnlyWholeBlocksCount) {
    struct row {
        std::uint32_t rate;
        std::uint64_t frames;
    };
    const row rows[] = {{48000, 19199}, {48000, 19200}, {48000, 24000},  {11025, 4409},
                        {11025, 4410},  {11025, 5512},  {11025, 5513},   {11025, 22057},
                        {44100, 17639}, {44100, 17640}, {8000, 8000 * 3}};
    for (const row r : rows) {
        std::uint64_t expected = 0;
        while (true) {
            const double end_seconds = 0.1 * static_cast<double>(expected) + 0.4;
            const auto end = static_cast<std::uint64_t>(std::floor(end_seconds * r.rate + 0.5));
            if (end > r.frames) {
                break;
            }
            ++expected;
        }
        const auto v =
            testing::tones({{static_cast<double>(r.frames) / r.rate, -20}}, 1000, r.rate, 1);
        ASSERT_EQ(v.size(), r.frames);
        const measurement m = measured(v, r.rate, 1);
        EXPECT_EQ(m.blocks, expected) << r.rate << " Hz, " << r.frames << " frames";
        EXPECT_EQ(m.state, expected == 0 ? loudness_state::too_short : loudness_state::measured);
    }
}

TEST(Stretches, HoweverTheSamplesAreCutTheResultIsTheSame) {
    for (const std::uint16_t channels : {1, 2, 3}) {
        const auto v = testing::portable_signal(3 * 44100 + 77, channels);
        const measurement whole = measured(v, 44100, channels);
        std::mt19937 cuts(channels);
        meter m;
        ASSERT_EQ(m.start(44100, channels), failure::none);
        std::size_t at = 0;
        std::size_t halfway_checks = 0;
        while (at < v.size()) {
            const std::size_t n = std::min<std::size_t>(v.size() - at, cuts() % 3000 + 1);
            m.add(v.data() + at, n);
            at += n;
            if (halfway_checks++ % 7 == 0) {
                m.result();  // taking a result leaves the meter as it was
            }
        }
        const measurement cut = m.result();
        EXPECT_EQ(testing::bits_of(cut.integrated_lufs), testing::bits_of(whole.integrated_lufs));
        EXPECT_EQ(testing::bits_of(cut.true_peak), testing::bits_of(whole.true_peak));
        EXPECT_EQ(cut.blocks, whole.blocks);
        EXPECT_EQ(cut.frames, whole.frames);
        // Float samples of the same values measure the same.
        const std::vector<float> f = testing::to_float(v);
        meter mf;
        ASSERT_EQ(mf.start(44100, channels), failure::none);
        mf.add(f.data(), f.size());
        EXPECT_EQ(testing::bits_of(mf.result().integrated_lufs),
                  testing::bits_of(whole.integrated_lufs));
    }
}

TEST(Meter, RefusesWhatItCannotMeasure) {
    struct row {
        std::uint32_t rate;
        std::uint16_t channels;
        failure expected;
    };
    const row rows[] = {
        {8000, 1, failure::none},
        {192000, max_meter_channels, failure::none},
        {7999, 1, failure::rate_out_of_range},
        {192001, 2, failure::rate_out_of_range},
        {0, 2, failure::rate_out_of_range},
        {44100, 0, failure::channels_unsupported},
        {44100, max_meter_channels + 1, failure::channels_unsupported},
    };
    for (const row r : rows) {
        meter m;
        EXPECT_EQ(m.start(r.rate, r.channels), r.expected) << r.rate << " " << r.channels;
        // A refused meter takes samples and measures nothing.
        const std::vector<std::int16_t> v(48000, 1000);
        m.add(v.data(), v.size());
        if (r.expected != failure::none) {
            EXPECT_EQ(m.result().frames, 0u);
        }
    }
}

// The same bits on every host (pinned.h).
TEST(Portable, MeasuresTheSameBitsEverywhere) {
    for (const testing::pinned_reading& p : testing::pinned_readings) {
        const measurement m =
            measured(testing::portable_signal(p.frames, p.channels), p.rate, p.channels);
        EXPECT_EQ(testing::bits_of(m.integrated_lufs), p.lufs_bits)
            << p.name << " " << m.integrated_lufs;
        EXPECT_EQ(testing::bits_of(m.true_peak), p.peak_bits) << p.name << " " << m.true_peak;
    }
}

}  // namespace
}  // namespace tavrel::fit
