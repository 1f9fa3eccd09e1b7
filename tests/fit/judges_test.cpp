// The field's libraries judge the module on the same signals: libebur128
// measures loudness and true peak (within 0.05 LU and 0.1 dB), libsoxr at its
// very-high-quality setting converts rates (the two agree where both are
// flat, and both meet the figures: flat within 0.01 dB to 0.45 of the lower
// rate, aliases and images 110 dB down). They vouch too for the pinned
// outputs that the cross-built suites compare with (pinned.h).
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ebur128_judge.h"
#include "fit/fit.h"
#include "pinned.h"
#include "signals.h"
#include "tune.h"

namespace tavrel::fit {
namespace {

using reading = testing::ebur128_reading;

// The judge counts frames, so the interleaved sample count is divided by the channels: 16000
// stereo samples are 8000 frames. `channels` must not be zero.
reading libebur128(const std::vector<std::int16_t>& v, std::uint32_t rate, std::uint16_t channels) {
    return testing::libebur128(v.data(), v.size() / channels, rate, channels);
}

// Unlike the judge, `measure` is given the count of interleaved samples, not frames. A refusal
// marks the test as failed but still returns `m`, so callers check its state where the reading
// depends on it.
measurement ours(const std::vector<std::int16_t>& v, std::uint32_t rate, std::uint16_t channels) {
    measurement m;
    EXPECT_EQ(measure(v.data(), v.size(), rate, channels, m), failure::none);
    return m;
}

// The seed is fixed, so a run can be repeated with one standard library. The standard leaves the
// normal distribution's algorithm open, though, so another library may give other samples: fit for
// comparing two readings of one vector, not for pinning bits.
std::vector<std::int16_t> white_noise(std::size_t frames, std::uint16_t channels) {
    std::mt19937 g(7);
    std::normal_distribution<double> d(0, 3000);
    std::vector<std::int16_t> v(frames * channels);
    for (auto& s : v) {
        // The clamp comes before the cast because converting a double outside the 16-bit range is
        // undefined. With a deviation of 3000 it acts only beyond about 10.9 deviations.
        s = static_cast<std::int16_t>(std::clamp(std::round(d(g)), -32768.0, 32767.0));
    }
    return v;
}

// White noise through a low-pass at 0.38 of the rate (a 129-tap sinc under a
// Blackman window, 74 dB down from 0.42): noise inside the band where a
// true-peak interpolator is flat.
std::vector<std::int16_t> band_limited_noise(std::size_t frames, std::uint16_t channels) {
    // Output frame i reads white frames i to i + 128, so the last one, frames - 1, needs frame
    // frames + 127. The 128 extra frames keep the filter on real noise to the end, with no fade or
    // read past the vector.
    const std::vector<std::int16_t> white = white_noise(frames + 128, channels);
    double taps[129];
    for (int k = 0; k < 129; ++k) {
        // The taps are centred on k = 64, where the sinc is 0/0 and its limit 1 is put in by hand.
        const double t = k - 64;
        const double sinc =
            t == 0 ? 1 : std::sin(testing::pi * 0.76 * t) / (testing::pi * 0.76 * t);
        const double u = 2 * testing::pi * k / 128;
        // A cutoff of 0.38 of the rate is 0.76 of the half rate. The same 0.76 in front makes the
        // taps add up to about 1, so the passband keeps its level. The bracket is the window, near
        // 0 at k = 0 and 128 and 1 at the centre.
        taps[k] = 0.76 * sinc * (0.42 - 0.5 * std::cos(u) + 0.08 * std::cos(2 * u));
    }
    std::vector<std::int16_t> v(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::uint16_t c = 0; c < channels; ++c) {
            double acc = 0;
            for (int k = 0; k < 129; ++k) {
                // The taps are symmetric about the centre, so running forward through the input
                // gives the same sum as a convolution. Stepping by `channels` keeps the channels
                // apart.
                acc += taps[k] * white[(i + k) * channels + c];
            }
            v[i * channels + c] =
                static_cast<std::int16_t>(std::clamp(std::round(acc), -32768.0, 32767.0));
        }
    }
    return v;
}

// A named recipe rather than stored samples: the signal is made afresh for the rate and channel
// count under test. `make` is a plain function pointer, so the lambdas in the table must not
// capture.
struct signal {
    const char* name;
    std::vector<std::int16_t> (*make)(std::uint32_t rate, std::uint16_t channels);
    // White noise reaches the half rate, where every interpolator droops in
    // its own way: libebur128's reads it about 0.5 dB under a long ideal
    // sinc, ours about 0.3 dB; its loudness is compared, not its peak.
    bool compare_peak = true;
};

const signal signals[] = {
    {"997 Hz at -18 dBFS",
     [](std::uint32_t rate, std::uint16_t ch) {
         return testing::tones({{8, -18}}, 997, rate, ch);
     }},
    {"0.3 of the rate at -12 dBFS",
     [](std::uint32_t rate, std::uint16_t ch) {
         // An amplitude of 0.25 is 20 * log10(0.25) = -12.04 dBFS. The frequency follows the rate,
         // 2400 Hz at 8000 and 28800 Hz at 96000, so the tone stays at the same place in the band.
         return testing::to_int16(testing::faded_sine(0.3 * rate, 0.25, 10, 8, 0.05, rate, ch));
     }},
    {"white noise", [](std::uint32_t rate, std::uint16_t ch) { return white_noise(8 * rate, ch); },
     false},
    {"noise below 0.38 of the rate",
     [](std::uint32_t rate, std::uint16_t ch) { return band_limited_noise(8 * rate, ch); }},
    {"the tune",
     [](std::uint32_t rate, std::uint16_t ch) { return testkit::make_tune(8 * rate, ch, rate); }},
};

// The parameter is the sample rate. The plain TESTs under this name take no parameter and run
// once, outside the instantiated suite.
class AgainstLibebur128 : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(AgainstLibebur128, ReadsTheSameLoudnessAndTruePeak) {
    const std::uint32_t rate = GetParam();
    for (const signal& s : signals) {
        for (const std::uint16_t channels : {1, 2}) {
            const auto v = s.make(rate, channels);
            const reading judge = libebur128(v, rate, channels);
            const measurement m = ours(v, rate, channels);
            // Without a measured state there is no loudness to compare. The assertion ends the
            // whole test for this rate, including the signals still to come.
            ASSERT_EQ(m.state, loudness_state::measured) << s.name;
            EXPECT_NEAR(m.integrated_lufs, judge.lufs, 0.05) << s.name << ", " << channels;
            if (s.compare_peak) {
                EXPECT_NEAR(m.true_peak_dbtp, judge.true_peak_db, 0.1)
                    << s.name << ", " << channels;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, AgainstLibebur128,
                         ::testing::Values(8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ within the suite, as in Hz44100.
                             return "Hz" + std::to_string(info.param);
                         });

// Two checks support each other: the tolerances show that the reading agrees with libebur128, and
// the bit comparisons tie that same reading to the pinned constants. A changed pin therefore has
// to pass the judge here before other suites can lean on it.
TEST(AgainstLibebur128, VouchesForThePinnedReadings) {
    for (const testing::pinned_reading& p : testing::pinned_readings) {
        const auto v = testing::portable_signal(p.frames, p.channels);
        const reading judge = libebur128(v, p.rate, p.channels);
        const measurement m = ours(v, p.rate, p.channels);
        EXPECT_NEAR(m.integrated_lufs, judge.lufs, 0.05) << p.name;
        EXPECT_NEAR(m.true_peak_dbtp, judge.true_peak_db, 0.1) << p.name;
        // Exact bits, so a change in the last place fails even when the loudness is still well
        // within 0.05 LU.
        EXPECT_EQ(testing::bits_of(m.integrated_lufs), p.lufs_bits) << p.name;
        EXPECT_EQ(testing::bits_of(m.true_peak), p.peak_bits) << p.name;
    }
}

// Takes the whole path at once: stereo at 44100 Hz becomes mono at 22050 Hz, brought to a target
// loudness. The judge then measures the finished samples, not the plan's prediction.
TEST(AgainstLibebur128, VouchesForThePinnedFit) {
    const auto in = testing::portable_signal(testing::pinned_fit_frames, 2);
    request r;
    r.level = level_choice::to_lufs;
    r.target_lufs = testing::pinned_fit_target;
    r.rate = 22050;
    r.channels = 1;
    plan p;
    // Asserted, not just expected, because the output buffer is sized from the plan and `apply`
    // writes through a bare pointer.
    ASSERT_EQ(make_plan(in.data(), in.size() / 2, 2, 44100, r, p), failure::none);
    std::vector<std::int16_t> out(p.out_samples());
    std::uint64_t clipped = 0;
    apply(p, in.data(), out.data(), clipped);
    // One channel makes the judge count the output as dual mono, the scale on which the module
    // reads mono too.
    EXPECT_NEAR(libebur128(out, 22050, 1).lufs, testing::pinned_fit_target, 0.05);
    EXPECT_EQ(testing::digest(out), testing::pinned_fit_digest);
}

// libsoxr's conversion of the same float samples, as long as ours.
std::vector<float> libsoxr(const std::vector<float>& in, std::uint16_t channels, std::uint32_t from,
                           std::uint32_t to) {
    const std::size_t frames = in.size() / channels;
    // The length comes from the module's own rule, so both conversions have the same number of
    // samples and can be subtracted one by one.
    const std::size_t length = resampled_frames(frames, from, to);
    std::vector<float> out(length * channels);
    // Interleaved floats in and out, the layout of the module's buffers, with no rounding to 16
    // bits.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t e = soxr_oneshot(from, to, channels, in.data(), frames, &used, out.data(),
                                        length, &made, &io, &q, nullptr);
    EXPECT_EQ(e, nullptr);
    // `made` counts frames, not samples. A shorter result would leave zeros at the tail of `out`,
    // which would look like a difference between the converters.
    EXPECT_EQ(made, length);
    return out;
}

std::vector<float> converted(const std::vector<float>& in, std::uint16_t channels,
                             std::uint32_t from, std::uint32_t to) {
    // `resample` writes through a bare pointer, so the vector gets its full size first: output
    // frames times channels.
    std::vector<float> out(resampled_frames(in.size() / channels, from, to) * channels);
    EXPECT_EQ(resample(in.data(), in.size() / channels, channels, from, to, out.data()),
              failure::none);
    return out;
}

// Summed in double, since a float total would lose small squares over a long signal. An empty
// vector gives 0/0, so callers pass at least one sample.
double rms(const std::vector<float>& v) {
    double e = 0;
    for (const float x : v) {
        e += static_cast<double>(x) * x;
    }
    return std::sqrt(e / static_cast<double>(v.size()));
}

// The level of a - b relative to b, the reference, which must be at least as long as a and not all
// zeros. If a is b times 1.001, the result is -60 dB. A delay shows up as well as a gain error.
double difference_db(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        d[i] = a[i] - b[i];
    }
    return testing::db(rms(d) / rms(b));
}

// A chirp from f0 to f1 Hz over `seconds`, raised-cosine fades of 50 ms.
std::vector<float> sweep(double f0, double f1, double seconds, std::uint32_t rate) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    const double fade = 0.05 * rate;
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        // Distance in samples to the nearer end. The gain is 0 at the first and last sample, 0.5
        // halfway through a fade and 1 from `fade` samples inwards, so the ends add no clicks
        // outside the swept band.
        const double edge =
            std::min<double>(static_cast<double>(i), static_cast<double>(frames - 1 - i));
        const double g = edge >= fade ? 1 : 0.5 - 0.5 * std::cos(testing::pi * edge / fade);
        // The phase is the integral of the frequency f0 + (f1 - f0) * t / seconds, hence the 2 in
        // the divisor. Without it the sweep would end at 2 * f1 - f0 instead of f1.
        const double phase = 2 * testing::pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
        v[i] = static_cast<float>(16000 * g * std::sin(phase));
    }
    return v;
}

struct rates {
    std::uint32_t from;
    std::uint32_t to;
};

class AgainstLibsoxr : public ::testing::TestWithParam<rates> {};

// Sound inside the band: tones up to 0.44 of the lower rate and a pulse. The
// two differ by their passband ripples only.
TEST_P(AgainstLibsoxr, AgreesOnSoundInsideTheBand) {
    const rates r = GetParam();
    const double lower = std::min(r.from, r.to);
    // One second of sound, as long as the tones added to it below.
    std::vector<float> in(r.from, 0.0f);
    std::mt19937 g(3);
    for (int k = 0; k < 12; ++k) {
        // Twelve evenly spaced tones, from 0.002 of the lower rate at k = 0 to 0.44 at k = 11. For
        // a lower rate of 22050 Hz that is 44.1 to 9702 Hz.
        const double hz = (0.002 + 0.438 * k / 11) * lower;
        const std::vector<float> t = testing::faded_sine(
            hz, 0.05, std::uniform_real_distribution<double>(0, 360)(g), 1, 0.05, r.from, 1);
        for (std::size_t i = 0; i < in.size(); ++i) {
            in[i] += t[i];
        }
    }
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Time from 0.3 s in units of 2 ms: a Gaussian pulse with a peak of 8000, smooth enough to
        // keep its energy at low frequencies. It tests timing, which steady tones show less
        // plainly.
        const double t = (static_cast<double>(i) - 0.3 * r.from) / r.from / 0.002;
        in[i] += static_cast<float>(8000 * std::exp(-t * t / 2));
    }
    // 0.01 dB of ripple would allow -59 dB.
    EXPECT_LT(difference_db(converted(in, 1, r.from, r.to), libsoxr(in, 1, r.from, r.to)), -70);
}

TEST_P(AgainstLibsoxr, BothAreFlatAcrossAPassbandSweep) {
    const rates r = GetParam();
    const double lower = std::min(r.from, r.to);
    const std::vector<float> in = sweep(20, 0.45 * lower, 2, r.from);
    const std::vector<float> mine = converted(in, 1, r.from, r.to);
    const std::vector<float> theirs = libsoxr(in, 1, r.from, r.to);
    // Energy per second kept: the mean of |H|^2 over the sweep.
    const double kept_in = rms(in);
    // The rms is a mean per sample, so input and output compare directly though their lengths
    // differ.
    EXPECT_NEAR(testing::db(rms(mine) / kept_in), 0, 0.01);
    EXPECT_NEAR(testing::db(rms(theirs) / kept_in), 0, 0.01);
    // The energy checks above are blind to phase and delay; this one is not. -70 dB is a
    // difference of about 0.03% of the amplitude.
    EXPECT_LT(difference_db(mine, theirs), -70);
}

// Downward, a sweep from just above the new half rate to the old one folds
// back entirely: neither lets it through.
TEST(AgainstLibsoxr, NeitherLetsAStopbandSweepThrough) {
    for (const auto& [from, to] : {std::pair{48000u, 44100u},
                                   {48000u, 22050u},
                                   {44100u, 22050u},
                                   {96000u, 44100u},
                                   {47999u, 44100u},
                                   {192000u, 8000u}}) {
        // `from - to` is unsigned, so the pairs must all go downward. For 48000 to 44100 the sweep
        // runs from 22050 + 78 = 22128 Hz to 23520 Hz; its start would fold to 21972 Hz.
        const std::vector<float> in = sweep(0.5 * to + 0.02 * (from - to), 0.49 * from, 2, from);
        const double level = rms(in);
        // Possible only in float: rounding to 16 bits would by itself leave noise about 92 dB
        // below this sweep.
        EXPECT_LT(testing::db(rms(converted(in, 1, from, to)) / level), -110) << from << " " << to;
        EXPECT_LT(testing::db(rms(libsoxr(in, 1, from, to)) / level), -110) << from << " " << to;
    }
}

TEST_P(AgainstLibsoxr, BothKeepTonesNearTheBandEdge) {
    const rates r = GetParam();
    const double lower = std::min(r.from, r.to);
    for (const double fraction : {0.40, 0.43, 0.45}) {
        const double hz = fraction * lower;
        const std::vector<float> in = testing::faded_sine(hz, 0.5, 0, 0.5, 0.05, r.from, 1);
        // Measured at the tone's own frequency, so the ratio is the gain there. The window is
        // given in fractions of each rate, which puts it on the same stretch of time before and
        // after conversion.
        const double a_in = testing::level_at(in, 1, 0, r.from / 8, r.from / 4, hz, r.from);
        for (const std::vector<float>& out :
             {converted(in, 1, r.from, r.to), libsoxr(in, 1, r.from, r.to)}) {
            const double a = testing::level_at(out, 1, 0, r.to / 8, r.to / 4, hz, r.to);
            EXPECT_NEAR(testing::db(a / a_in), 0, 0.01) << hz << " Hz";
        }
    }
}

// Both directions, simple ratios and awkward ones: 44100 to 47999 reduces no further than 6300 to
// 6857.
INSTANTIATE_TEST_SUITE_P(Rates, AgainstLibsoxr,
                         ::testing::Values(rates{48000, 44100}, rates{44100, 48000},
                                           rates{48000, 22050}, rates{22050, 48000},
                                           rates{32000, 44100}, rates{44100, 22050},
                                           rates{96000, 44100}, rates{44100, 47999}),
                         [](const ::testing::TestParamInfo<rates>& info) {
                             return std::to_string(info.param.from) + "To" +
                                    std::to_string(info.param.to);
                         });

// 20 kHz lies above the new half rate of 11025 Hz and would fold to 22050 - 20000 = 2050 Hz,
// plainly audible.
TEST(AgainstLibsoxr, A20kHzToneVanishesForBothOnTheWayTo22050Hz) {
    const std::vector<float> in = testing::faded_sine(20000, 0.99, 0, 1, 0.05, 48000, 1);
    for (const std::vector<float>& out :
         {converted(in, 1, 48000, 22050), libsoxr(in, 1, 48000, 22050)}) {
        double peak = 0;
        for (const float v : out) {
            peak = std::max(peak, std::fabs(static_cast<double>(v)));
        }
        // The largest sample anywhere, fades included, so a short burst cannot hide in an average.
        // The limit is about 0.1 of a 16-bit step.
        EXPECT_LT(testing::db(peak / (0.99 * 32768)), -110);
    }
}

// The pinned conversions of broadband signals: at frequencies across the
// passband where the signal has something to compare (within 60 dB of its
// strongest there; the smoothed noise has a null at a quarter of its rate),
// ours and libsoxr's components agree within 0.01 dB and 0.1 degree.
TEST(AgainstLibsoxr, VouchesForThePinnedConversions) {
    for (const testing::pinned_conversion& p : testing::pinned_conversions) {
        const auto in = testing::to_float(testing::portable_signal(p.frames, p.channels));
        const std::vector<float> mine = converted(in, p.channels, p.from, p.to);
        const std::vector<float> theirs = libsoxr(in, p.channels, p.from, p.to);
        // The digest covers the very samples that are compared with libsoxr below.
        EXPECT_EQ(testing::digest(mine), p.digest) << p.name;
        const double lower = std::min(p.from, p.to);
        const std::size_t frames = mine.size() / p.channels;
        for (std::uint16_t c = 0; c < p.channels; ++c) {
            std::vector<std::complex<double>> a, b;
            double strongest = 0;
            for (int k = 1; k <= 16; ++k) {
                // Sixteen even steps up to 0.45 of the lower rate; at 22050 Hz they are about 620
                // Hz apart and end at 9922.5 Hz.
                const double hz = 0.45 * lower * k / 16;
                a.push_back(testing::component_at(mine, p.channels, c, frames / 8, 3 * frames / 4,
                                                  hz, p.to));
                b.push_back(testing::component_at(theirs, p.channels, c, frames / 8, 3 * frames / 4,
                                                  hz, p.to));
                strongest = std::max(strongest, std::abs(b.back()));
            }
            int compared = 0;
            for (std::size_t k = 0; k < a.size(); ++k) {
                // 1e-3 is the 60 dB of the note above. Below it the division would mostly compare
                // residues.
                if (std::abs(b[k]) < 1e-3 * strongest) {
                    continue;
                }
                ++compared;
                // A complex ratio holds both answers: its magnitude is the gain between the
                // converters, its angle their phase difference. At 9922.5 Hz, 0.1 degree is a
                // shift of about 28 ns.
                const std::complex<double> ratio = a[k] / b[k];
                EXPECT_NEAR(testing::db(std::abs(ratio)), 0, 0.01) << p.name << " " << k;
                EXPECT_NEAR(std::arg(ratio) * 180 / testing::pi, 0, 0.1) << p.name << " " << k;
            }
            // Keeps the loop from passing with little compared: at most 4 of the 16 frequencies
            // may be skipped in a channel.
            EXPECT_GE(compared, 12) << p.name;
        }
    }
}

}  // namespace
}  // namespace tavrel::fit
