// The resampler judged by its own figures, measured here with a windowed
// single-frequency DFT: the length rule, output sample 0 at input time 0, the
// passband flat within 0.01 dB up to 0.45 of the lower rate, aliases and
// images at least 110 dB down, the same bits however the output is cut and
// whichever width of vector sums it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/resample_sums.h"
#include "pinned.h"
#include "signals.h"

namespace tavrel::fit {
namespace {

// Feeds the resampler signals whose converted form is known and measures how far the output
// strays. Most checks go through converted, which sizes the output by the length rule and makes
// one resample call. The Resampling tests repeat for each rate pair in the list near the end. Two
// of them also drive a resampler by hand: start it, ask input_for which input frames a stretch of
// output needs, supply those with zeros beyond the sound, then render. Separate tests cover the
// length rule, the vector sums, refusals and the pinned digests.
struct rates {
    std::uint32_t from;
    std::uint32_t to;
};

// A parameterised test's name may hold only letters, digits and underscores and must be unique,
// hence a form such as 48000To44100.
std::string pair_name(const ::testing::TestParamInfo<rates>& info) {
    return std::to_string(info.param.from) + "To" + std::to_string(info.param.to);
}

// The output must have its full size before the call, because resample writes through a bare
// pointer. The input has to hold whole frames, as the division drops any remainder.
std::vector<float> converted(const std::vector<float>& in, std::uint16_t channels, rates r) {
    const std::uint64_t frames = in.size() / channels;
    std::vector<float> out(resampled_frames(frames, r.from, r.to) * channels);
    EXPECT_EQ(resample(in.data(), frames, channels, r.from, r.to, out.data()), failure::none);
    return out;
}

TEST(LengthRule, RoundsTheDurationToTheNearestOutputSample) {
    struct row {
        std::uint64_t frames;
        std::uint32_t from;
        std::uint32_t to;
        std::uint64_t expected;
    };
    // Halves go up: 3 frames from 16,000 to 8,000 Hz make 1.5 and so 2, and 12 frames from 192,000
    // to 8,000 Hz make 0.5 and so 1, where 11 make 0.46 and so 0. A source rate of 0 gives 0
    // instead of a division by zero. The last row needs more than 32 bits.
    const row rows[] = {
        {0, 44100, 48000, 0},
        {5, 0, 48000, 0},
        {1, 48000, 44100, 1},
        {44100, 44100, 48000, 48000},
        {48000, 48000, 44100, 44100},
        {10, 48000, 8000, 2},
        {3, 48000, 16000, 1},
        {1, 16000, 8000, 1},
        {3, 16000, 8000, 2},
        {5, 16000, 8000, 3},
        {1, 8000, 192000, 24},
        {11, 192000, 8000, 0},
        {12, 192000, 8000, 1},
        {7, 44100, 47999, 8},
        {1000001, 22050, 48000, 2176873},
        {std::uint64_t{1} << 32, 8000, 192000, std::uint64_t{24} << 32},
    };
    for (const row r : rows) {
        EXPECT_EQ(resampled_frames(r.frames, r.from, r.to), r.expected)
            << r.frames << " frames " << r.from << " -> " << r.to;
    }
}

// Holds nothing itself; it only gives the tests below their rate pair through GetParam.
class Resampling : public ::testing::TestWithParam<rates> {};

// A smooth pulse well inside the band keeps its instant and its height.
TEST_P(Resampling, KeepsTheStartAligned) {
    const rates r = GetParam();
    const double centre = 0.0371;  // seconds
    const double width = 0.002;
    // The sound lasts 0.08 s and the pulse is centred over 18 widths from either end, so it has
    // died away at both edges and nothing is cut off.
    const auto frames = static_cast<std::size_t>(0.08 * r.from);
    std::vector<float> in(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / r.from - centre;
        in[i] = static_cast<float>(20000 * std::exp(-t * t / (2 * width * width)));
    }
    const std::vector<float> out = converted(in, 1, r);
    double sum = 0;
    double moment = 0;
    float top = 0;
    for (std::size_t j = 0; j < out.size(); ++j) {
        sum += out[j];
        moment += out[j] * static_cast<double>(j);
        top = std::max(top, out[j]);
    }
    // The centre of mass finds the pulse to a fraction of a sample. At 48,000 Hz it must lie at
    // 0.0371 * 48000 = 1780.8, so a delay of even one sample fails by a hundred times the
    // tolerance.
    EXPECT_NEAR(moment / sum, centre * r.to, 0.01) << "output samples";
    // The peak lies between output samples at the lower rates.
    const double between = std::cos(testing::pi / r.to / width / 8);
    EXPECT_NEAR(top, 20000, 20000 * (1 - between) + 1);
    // The area under a Gaussian is height times width times the root of 2 pi, here about 100.27.
    // Dividing the sum by the rate makes it comparable between rates.
    EXPECT_NEAR(sum / r.to, 20000 * width * std::sqrt(2 * testing::pi), 1e-3);
}

TEST_P(Resampling, IsFlatThroughThePassband) {
    const rates r = GetParam();
    const double lower = std::min(r.from, r.to);
    for (const double fraction : {0.005, 0.1, 0.25, 0.4, 0.45}) {
        const double hz = fraction * lower;
        const std::vector<float> in = testing::faded_sine(hz, 0.5, 0, 0.5, 0.05, r.from, 1);
        const std::vector<float> out = converted(in, 1, r);
        const std::size_t count = r.to / 4;
        // Both levels are taken from 0.125 s to 0.375 s of a half-second tone, clear of the 0.05 s
        // fades. Dividing by the input's own measured level leaves just the gain of the
        // conversion.
        const double a_in = testing::level_at(in, 1, 0, r.from / 8, r.from / 4, hz, r.from);
        const double a_out = testing::level_at(out, 1, 0, r.to / 8, count, hz, r.to);
        EXPECT_NEAR(testing::db(a_out / a_in), 0, 0.01) << hz << " Hz";
    }
}

// Downward, what lies above the new half rate folds back: it must be gone.
// Upward, the images of the input above its half rate: likewise.
TEST_P(Resampling, LeavesNoAliasOrImage) {
    const rates r = GetParam();
    // The peak of the test tones below, which are made at 0.9 of full scale; the two must change
    // together.
    const double amplitude = 0.9 * 32768;
    if (r.from > r.to) {
        // From just above the new half rate up to the old one.
        for (const double u : {0.05, 0.2, 0.6, 0.98}) {
            // From 48,000 to 22,050 Hz, u = 0.05 gives 11025 + 0.05 * 12975 = 11673.75 Hz, just
            // above the new half rate; u = 0.98 comes close to the old one.
            const double f = 0.5 * r.to + u * 0.5 * (r.from - r.to);
            // Long fades: a short one's own spread would reach below the edge.
            const std::vector<float> in = testing::faded_sine(f, 0.9, 0, 1, 0.2, r.from, 1);
            const std::vector<float> out = converted(in, 1, r);
            // None of the tone may survive, so the energy of the whole output counts and there is
            // no need to work out where it would fold to.
            double energy = 0;
            for (const float v : out) {
                energy += static_cast<double>(v) * v;
            }
            const double rms = std::sqrt(energy / static_cast<double>(out.size()));
            // A sine's RMS is its amplitude over the root of 2, which makes this a ratio of like
            // to like.
            EXPECT_LT(testing::db(rms / (amplitude / std::sqrt(2.0))), -110) << f << " Hz";
        }
    } else {
        for (const double fraction : {0.05, 0.3, 0.45}) {
            const double hz = fraction * r.from;
            const std::vector<float> in = testing::faded_sine(hz, 0.9, 0, 0.5, 0.05, r.from, 1);
            const std::vector<float> out = converted(in, 1, r);
            // Images lie at k times the old rate, plus and minus the tone. From 22,050 to 48,000
            // Hz a tone of 9922.5 Hz has them at 12127.5 and 31972.5 Hz; only the first is below
            // 24,000 and is measured. For k = 2 even the lower one is above that, which ends the
            // loop.
            for (int k = 1; k * r.from - hz < 0.5 * r.to; ++k) {
                for (const double image : {k * r.from - hz, k * r.from + hz}) {
                    if (image >= 0.5 * r.to) {
                        continue;
                    }
                    const double a = testing::level_at(out, 1, 0, r.to / 8, r.to / 4, image, r.to);
                    EXPECT_LT(testing::db(a / amplitude), -110) << hz << " Hz image at " << image;
                }
            }
        }
    }
}

TEST_P(Resampling, GivesTheSameBitsHoweverTheOutputIsCut) {
    const rates r = GetParam();
    const std::vector<float> in = testing::to_float(testing::portable_signal(r.from / 5, 2));
    const std::uint64_t frames = in.size() / 2;
    const std::vector<float> whole = converted(in, 2, r);
    resampler rs;
    ASSERT_EQ(rs.start(r.from, r.to, 2), failure::none);
    // With pieces of 1 every output frame is computed on its own, so nothing carried over between
    // neighbouring calls can hide a difference.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}}) {
        // Filled with a value that would change the digest if render left a frame unwritten.
        std::vector<float> out(whole.size(), -1.0f);
        for (std::uint64_t first = 0; first * 2 < out.size(); first += piece) {
            // The last piece is shorter whenever the length is not a multiple of the piece.
            const std::size_t n = std::min<std::size_t>(piece, out.size() / 2 - first);
            // The span runs from first up to but not including last, and may begin before frame 0
            // or end beyond the sound. That is why it is signed, and why the loop below puts zeros
            // where there is no input.
            const resampler::window_span span = rs.input_for(first, n);
            std::vector<float> window;
            for (std::int64_t f = span.first; f < span.last; ++f) {
                for (std::size_t c = 0; c < 2; ++c) {
                    const bool inside = f >= 0 && f < static_cast<std::int64_t>(frames);
                    window.push_back(inside ? in[static_cast<std::size_t>(f) * 2 + c] : 0.0f);
                }
            }
            // The window's first frame is input frame span.first, and the output goes to its place
            // in the whole, counted in samples: two per frame.
            rs.render(window.data(), span.first, first, n, out.data() + first * 2);
        }
        EXPECT_EQ(testing::digest(out), testing::digest(whole)) << "pieces of " << piece;
    }
}

// The output rendered in 128-bit vectors is the output render() gives on
// this processor (in 256-bit ones where it has them).
TEST_P(Resampling, GivesTheSameBitsInEveryWidthOfVector) {
    const rates r = GetParam();
    for (const std::uint16_t channels : {std::uint16_t{1}, std::uint16_t{2}}) {
        const std::vector<float> in =
            testing::to_float(testing::portable_signal(r.from / 5, channels));
        const std::uint64_t frames = in.size() / channels;
        const std::vector<float> whole = converted(in, channels, r);
        resampler rs;
        ASSERT_EQ(rs.start(r.from, r.to, channels), failure::none);
        const std::size_t count = whole.size() / channels;
        const resampler::window_span span = rs.input_for(0, count);
        std::vector<float> window;
        for (std::int64_t f = span.first; f < span.last; ++f) {
            for (std::size_t c = 0; c < channels; ++c) {
                const bool inside = f >= 0 && f < static_cast<std::int64_t>(frames);
                window.push_back(inside ? in[static_cast<std::size_t>(f) * channels + c] : 0.0f);
            }
        }
        std::vector<float> narrow(whole.size(), -1.0f);
        // Takes the same arguments as render with the resampler in front, and here covers the
        // whole output in one call.
        resample_paths::render_narrow(rs, window.data(), span.first, 0, count, narrow.data());
        EXPECT_EQ(testing::digest(narrow), testing::digest(whole)) << channels << " channels";
    }
}

// The dot products themselves against the test's own eight partial sums:
// each product rounded to float, then added lane by lane in order (a fused
// multiply-add or another order of additions gives other bits).
TEST(ResampleSums, AddEachLaneInOrderInEveryWidth) {
    // The seed is fixed so that a failure repeats. The values may differ between standard
    // libraries, which does no harm: the expected sums are worked out from the same values.
    std::mt19937 random(2024);
    std::uniform_real_distribution<float> any(-40000.0f, 40000.0f);
    // Multiples of 8, so all eight lanes get equally many products: 1, 6 and 42 each.
    for (const std::size_t width : {std::size_t{8}, std::size_t{48}, std::size_t{336}}) {
        std::vector<float> taps(width);
        // The last stretch starts at 7 * (wide_group - 1) and reads width values, so this length
        // holds them all.
        std::vector<float> x(width + 7 * wide_group);
        for (float& t : taps) {
            t = any(random) / 40000.0f;
        }
        for (float& v : x) {
            v = any(random);
        }
        sum_rows rows;
        rows.taps = taps.data();
        rows.width = width;
        for (std::size_t g = 0; g < wide_group; ++g) {
            rows.x[g] = x.data() + 7 * g;  // stretches overlapping at odd offsets
        }
        float expected[wide_group][8];
        for (std::size_t g = 0; g < wide_group; ++g) {
            for (std::size_t l = 0; l < 8; ++l) {
                // Each value stored as a float, even where the test's own
                // arithmetic would keep more bits (x87 on i686).
                volatile float sum = 0;
                // Lane l takes the products l, l + 8, l + 16 and so on, which is what one lane of
                // an eight-float vector would gather.
                for (std::size_t k = l; k < width; k += 8) {
                    const volatile float product = taps[k] * rows.x[g][k];
                    sum = sum + product;
                }
                expected[g][l] = sum;
            }
        }
        // Compares bits rather than values, so even a zero of the other sign counts as a
        // difference. The number of frames is passed in because the two paths fill groups of
        // different sizes.
        const auto same = [&](const float(*got)[8], std::size_t frames, const char* path) {
            for (std::size_t g = 0; g < frames; ++g) {
                for (std::size_t l = 0; l < 8; ++l) {
                    EXPECT_EQ(testing::bits_of(got[g][l]), testing::bits_of(expected[g][l]))
                        << path << ", width " << width << ", frame " << g << ", lane " << l;
                }
            }
        };
        // Has room for a wide group, but only the first narrow_group rows are compared.
        float narrow[wide_group][8];
        sums_narrow(rows, narrow);
        same(narrow, narrow_group, "narrow");
        float wide[wide_group][8];
        sums_wide(rows, wide);
        // The availability check only picks the label for a failure; the sums must match whichever
        // width was used.
        same(wide, wide_group, wide_sums_available() ? "wide (256-bit)" : "wide (128-bit)");
    }
}

TEST_P(Resampling, KeepsAConstant) {
    const rates r = GetParam();
    const std::vector<float> in(r.from / 10, 10000.0f);
    const std::vector<float> out = converted(in, 1, r);
    // Only the middle third counts: near the ends the filter reaches into the silence around the
    // sound and the level rightly drops.
    for (std::size_t j = out.size() / 3; j < 2 * out.size() / 3; ++j) {
        ASSERT_NEAR(out[j], 10000.0f, 0.02f) << j;
    }
}

// The pairs mix simple and awkward ratios: 44,100 to 48,000 is 147:160, while 44,100 to 47,999
// reduces no further than 6300:6857. 8,000 and 192,000 are the ends of the allowed range, taken in
// both directions.
INSTANTIATE_TEST_SUITE_P(Rates, Resampling,
                         ::testing::Values(rates{48000, 44100}, rates{44100, 48000},
                                           rates{48000, 22050}, rates{22050, 48000},
                                           rates{32000, 44100}, rates{44100, 22050},
                                           rates{11025, 8000}, rates{8000, 192000},
                                           rates{192000, 8000}, rates{44100, 47999},
                                           rates{47999, 44100}),
                         pair_name);

TEST(Resampler, BetweenEqualRatesGivesTheInputBack) {
    const std::vector<float> in = testing::to_float(testing::portable_signal(5000, 2));
    // Exact equality, in length as well as in each float: no filter may touch the sound when the
    // rates agree.
    EXPECT_EQ(converted(in, 2, {44100, 44100}), in);
}

TEST(Alias, A20kHzToneVanishesOnTheWayTo22050Hz) {
    const std::vector<float> in = testing::faded_sine(20000, 0.99, 0, 1, 0.05, 48000, 1);
    const std::vector<float> out = converted(in, 1, {48000, 22050});
    double peak = 0;
    for (const float v : out) {
        // The largest single sample is judged here, not an average, so a brief burst at the fades
        // would show too.
        peak = std::max(peak, std::fabs(static_cast<double>(v)));
    }
    EXPECT_LT(testing::db(peak / (0.99 * 32768)), -110);
}

TEST(Resampler, RefusesRatesAndChannelsItDoesNotConvert) {
    struct row {
        std::uint32_t from;
        std::uint32_t to;
        std::uint16_t channels;
        failure expected;
    };
    const row rows[] = {
        {8000, 192000, 1, failure::none},
        {7999, 44100, 1, failure::rate_out_of_range},
        {44100, 192001, 2, failure::rate_out_of_range},
        {0, 44100, 2, failure::rate_out_of_range},
        {44100, 48000, 0, failure::channels_unsupported},
        {44100, 48000, 3, failure::channels_unsupported},
    };
    for (const row r : rows) {
        const std::vector<float> in(100, 1.0f);
        // Room for the largest ratio, 24, of 100 mono frames, and filled with a marker that shows
        // whether a refused call wrote anything.
        std::vector<float> out(100 * 24 + 24, -5.0f);
        // The maximum keeps the test itself from dividing by zero in the row with 0 channels. With
        // 3 channels the 100 values pass as 33 frames.
        EXPECT_EQ(resample(in.data(), 100 / std::max<std::uint16_t>(r.channels, 1), r.channels,
                           r.from, r.to, out.data()),
                  r.expected);
        if (r.expected != failure::none) {
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -5.0f; }));
            // Refused, the resampler asks for no input and writes nothing.
            resampler rs;
            EXPECT_EQ(rs.start(r.from, r.to, r.channels), r.expected);
            // A refused start must leave the resampler harmless to use: an empty span here, and a
            // render that returns without touching the output.
            const resampler::window_span span = rs.input_for(0, 10);
            EXPECT_EQ(span.first, span.last);
            rs.render(in.data(), 0, 0, 10, out.data());
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -5.0f; }));
        }
    }
}

// The same bits on every host (pinned.h).
TEST(Portable, ConvertsToTheSameBitsEverywhere) {
    for (const testing::pinned_conversion& p : testing::pinned_conversions) {
        // The digest covers the float output before any rounding to 16 bits, so a difference in
        // the last bit of one sample is enough to fail.
        const auto in = testing::to_float(testing::portable_signal(p.frames, p.channels));
        EXPECT_EQ(testing::digest(converted(in, p.channels, {p.from, p.to})), p.digest) << p.name;
    }
}

}  // namespace
}  // namespace tavrel::fit
