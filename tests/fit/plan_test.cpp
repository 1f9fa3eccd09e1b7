// Fitting a sound: what a plan says and what applying it writes. Channels
// first (the mean of two, rounded once), then the rate, then the loudness of
// that result, the gain under the ceiling, one rounding; no gain for a silent
// or short sound; nothing changed when nothing is asked.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fit/fit.h"
#include "pinned.h"
#include "signals.h"

namespace tavrel::fit {
namespace {

// Fits small sounds with known answers and checks both the plan and the samples written from it.
// The tests that fit a whole sound build an input, describe the wish in a request and pass both to
// fit_sound, which hands back the plan, the samples and the clip count together. That helper also
// takes the second route, converting once into floats and rounding from those, so its callers
// check that the two routes agree. Loudness and peaks are then measured again on the written
// samples rather than read from the plan alone. The remaining tests call make_plan,
// apply_converted or the valid_ checks directly, for rounding edges and refusals.
struct fitted {
    plan p;
    std::vector<std::int16_t> samples;
    std::uint64_t clipped = 0;
};

fitted fit_sound(const std::vector<std::int16_t>& in, std::uint16_t channels, std::uint32_t rate,
                 const request& asked) {
    // The checks in this helper are EXPECTs because a fatal ASSERT returns without a value and
    // cannot be used in a function that returns one. After a failed plan the helper therefore
    // still runs on.
    fitted f;
    EXPECT_EQ(make_plan(in.data(), in.size() / channels, channels, rate, asked, f.p),
              failure::none);
    // Only the plan knows the output size, so it has to be made first: 4 mono frames asked for in
    // stereo need room for 8 samples.
    f.samples.assign(f.p.out_samples(), 0);
    apply(f.p, in.data(), f.samples.data(), f.clipped);
    // Converted once and kept, the same plan and the same bits.
    plan kept;
    // Sized from the first plan, since make_plan fills this buffer during the very call that fills
    // in kept.
    std::vector<float> converted(f.p.out_samples());
    EXPECT_EQ(
        make_plan(in.data(), in.size() / channels, channels, rate, asked, kept, converted.data()),
        failure::none);
    // Compared exactly, with no tolerance: keeping the converted floats must not alter the
    // arithmetic that leads to the gain.
    EXPECT_EQ(kept.gain_db, f.p.gain_db);
    EXPECT_EQ(kept.level, f.p.level);
    EXPECT_EQ(kept.converted.integrated_lufs, f.p.converted.integrated_lufs);
    std::vector<std::int16_t> from_kept(kept.out_samples(), 0);
    std::uint64_t clipped = 0;
    apply_converted(kept, converted.data(), from_kept.data(), clipped);
    EXPECT_EQ(from_kept, f.samples);
    EXPECT_EQ(clipped, f.clipped);
    return f;
}

// The length goes in as samples over both channels, not as frames, unlike the count make_plan
// takes.
measurement measured(const std::vector<std::int16_t>& v, std::uint32_t rate,
                     std::uint16_t channels) {
    measurement m;
    EXPECT_EQ(measure(v.data(), v.size(), rate, channels, m), failure::none);
    return m;
}

// Rate, channels and ceiling stay at the request's defaults, so a test that needs others sets them
// on the returned value.
request to_lufs(double lufs) {
    request r;
    r.level = level_choice::to_lufs;
    r.target_lufs = lufs;
    return r;
}

TEST(Plan, NothingAskedChangesNothing) {
    const auto in = testing::portable_signal(10000, 2);
    const fitted f = fit_sound(in, 2, 44100, request{});
    EXPECT_FALSE(f.p.changes());
    EXPECT_FALSE(f.p.measured);
    EXPECT_EQ(f.samples, in);
    EXPECT_EQ(f.clipped, 0u);
    // Asking for what the sound already is changes nothing either.
    request same;
    // Values equal to the input's must count as no change, just like values left unset.
    same.channels = 2;
    same.rate = 44100;
    EXPECT_FALSE(fit_sound(in, 2, 44100, same).p.changes());
}

TEST(Channels, StereoBecomesTheMeanRoundedHalfAwayFromZero) {
    // The pairs sit on the edges of the rule: 1 and 2 give 1.5 and so 2, -1 and -2 give -1.5 and
    // so -2, 5 and -6 give -0.5 and so -1. The sum of 32767 and 32766 does not fit in 16 bits, yet
    // its mean, 32766.5, rounds to 32767.
    const std::vector<std::int16_t> in = {1,     2,     -1,    -2,    3,      4,
                                          -3,    -4,    32767, 32766, -32768, -32768,
                                          32767, 32767, 5,     -6,    -32768, 32767};
    const std::vector<std::int16_t> expected = {2, -2, 4, -4, 32767, -32768, 32767, -1, -1};
    request mono;
    mono.channels = 1;
    const fitted f = fit_sound(in, 2, 22050, mono);
    EXPECT_TRUE(f.p.mixes_to_mono());
    EXPECT_EQ(f.samples, expected);
    // The mean of two 16-bit values lies between them, so mixing alone can never clip.
    EXPECT_EQ(f.clipped, 0u);
}

TEST(Channels, MonoGoesToBothChannels) {
    // Both ends of the 16-bit range are here because a copy has to leave them untouched.
    const std::vector<std::int16_t> in = {7, -32768, 32767, 0};
    request stereo;
    stereo.channels = 2;
    const fitted f = fit_sound(in, 1, 22050, stereo);
    EXPECT_TRUE(f.p.copies_to_stereo());
    EXPECT_EQ(f.samples, (std::vector<std::int16_t>{7, 7, -32768, -32768, 32767, 32767, 0, 0}));
}

TEST(Order, LoudnessIsMeasuredAfterTheChannels) {
    // Opposite channels cancel in their mean: the mono sound is silent.
    auto in = testing::tones({{3, -20}}, 1000, 44100, 2);
    // Samples are interleaved, so the odd indices are the second channel; each one becomes the
    // negative of its partner in the same frame.
    for (std::size_t i = 1; i < in.size(); i += 2) {
        in[i] = static_cast<std::int16_t>(-in[i - 1]);
    }
    request r = to_lufs(-16);
    // The control: in stereo each channel adds its own energy to the loudness, so opposite signs
    // do not cancel and the target is reached. Only the channel count changes for the second fit.
    EXPECT_EQ(fit_sound(in, 2, 44100, r).p.level, level_outcome::reached);
    r.channels = 1;
    const fitted mono = fit_sound(in, 2, 44100, r);
    EXPECT_EQ(mono.p.level, level_outcome::input_silent);
    EXPECT_EQ(mono.p.gain_db, 0);
}

TEST(Order, LoudnessIsMeasuredAfterTheRate) {
    // A 15 kHz tone is gone at 22,050 Hz: nothing is left to bring up.
    const auto in = testing::to_int16(testing::faded_sine(15000, 0.3, 0, 2, 0.05, 48000, 1));
    // Two seconds at 48,000 Hz make 96,000 frames. Half of 22,050 is 11,025 Hz, so the tone lies
    // above what the new rate can carry; measured before the conversion it would have been loud
    // enough for a gain.
    request r = to_lufs(-16);
    r.rate = 22050;
    const fitted f = fit_sound(in, 1, 48000, r);
    EXPECT_EQ(f.p.out_frames, resampled_frames(96000, 48000, 22050));
    EXPECT_EQ(f.p.level, level_outcome::input_silent);
}

TEST(Gain, BringsTheSoundToTheTarget) {
    // The targets lie on both sides of the input's -26 LUFS, so the gain runs from about -4 dB to
    // about +17 dB.
    for (const double target : {-30.0, -23.0, -16.0, -9.0}) {
        const auto in = testing::tones({{6, -26}}, 1000, 44100, 2);
        const fitted f = fit_sound(in, 2, 44100, to_lufs(target));
        ASSERT_EQ(f.p.level, level_outcome::reached) << target;
        EXPECT_NEAR(f.p.converted.integrated_lufs, -26, 0.05);
        EXPECT_NEAR(f.p.gain_db, target - f.p.converted.integrated_lufs, 1e-12);
        EXPECT_EQ(f.p.missed_by_db, 0);
        // The wider tolerance leaves room for the rounding to 16 bits, which the plan's own
        // figures do not include.
        EXPECT_NEAR(measured(f.samples, 44100, 2).integrated_lufs, target, 0.01) << target;
    }
}

TEST(Gain, IsHeldWhereTheTruePeakMeetsTheCeiling) {
    // A -12 dBFS sine at -12.0 LUFS-ish: +8 dB would put its peak at -4 dBTP,
    // over a -6 dBTP ceiling: 2 dB short.
    const auto in = testing::tones({{6, -12}}, 1000, 48000, 2);
    request r = to_lufs(-12 + 8);
    r.ceiling_dbtp = -6;
    const fitted f = fit_sound(in, 2, 48000, r);
    ASSERT_EQ(f.p.level, level_outcome::held_by_ceiling);
    // The held gain puts the peak on the ceiling itself, while wanted_gain_db keeps the gain the
    // target would have needed; the shortfall is the difference between the two.
    EXPECT_NEAR(f.p.true_peak_after_dbtp, -6, 1e-9);
    EXPECT_NEAR(f.p.missed_by_db, f.p.wanted_gain_db - f.p.gain_db, 1e-12);
    EXPECT_NEAR(f.p.missed_by_db, 2, 0.05);
    const measurement out = measured(f.samples, 48000, 2);
    EXPECT_NEAR(out.true_peak_dbtp, -6, 0.01);
    EXPECT_EQ(f.clipped, 0u);
    // A ceiling it does not reach leaves the gain alone.
    r.ceiling_dbtp = -1;
    // The same 8 dB brings the peak to about -4 dBTP, which a ceiling of -1 leaves free.
    EXPECT_EQ(fit_sound(in, 2, 48000, r).p.level, level_outcome::reached);
}

TEST(Gain, HoldsTheCeilingForASoundOfHighPeaks) {
    // A quiet hum with one loud click: the click, not the loudness, sets the
    // gain, and no sample clips.
    auto in = testing::tones({{4, -40}}, 200, 44100, 1);
    // A sample of 16000 is about -6.2 dBFS, so a ceiling of -0.1 dBTP leaves room for some 6 dB at
    // most. The hum needs far more than that to reach -10 LUFS, hence a miss of over 10 dB.
    in[30000] = 16000;
    in[30001] = -16000;
    request r = to_lufs(-10);
    r.ceiling_dbtp = -0.1;
    const fitted f = fit_sound(in, 1, 44100, r);
    ASSERT_EQ(f.p.level, level_outcome::held_by_ceiling);
    EXPECT_GT(f.p.missed_by_db, 10);
    EXPECT_EQ(f.clipped, 0u);
    EXPECT_NEAR(measured(f.samples, 44100, 1).true_peak_dbtp, -0.1, 0.01);
}

TEST(Gain, NoneForASilentOrShortSoundOrOriginal) {
    const auto sound = testing::tones({{3, -20}}, 1000, 44100, 2);
    // A tone at -80 dBFS falls below the absolute gate of -70 LUFS, so no block counts towards its
    // loudness. The 0.3 s tone is shorter than a single 400 ms measuring block.
    const auto quiet = testing::tones({{3, -80}}, 1000, 44100, 2);
    const auto brief = testing::tones({{0.3, -20}}, 1000, 44100, 2);
    request match;
    match.level = level_choice::to_original;
    match.original = measured(sound, 44100, 2);
    struct row {
        const std::vector<std::int16_t>* in;
        request asked;
        level_outcome expected;
    };
    request silent_original = match;
    silent_original.original = measured(quiet, 44100, 2);
    request short_original = match;
    short_original.original = measured(brief, 44100, 2);
    // Each row spoils one side only, the input or the original, so the outcome shows which of them
    // ruled out the gain.
    const row rows[] = {
        {&quiet, to_lufs(-16), level_outcome::input_silent},
        {&brief, to_lufs(-16), level_outcome::input_too_short},
        {&sound, silent_original, level_outcome::original_silent},
        {&sound, short_original, level_outcome::original_too_short},
        {&quiet, match, level_outcome::input_silent},
    };
    for (const row& r : rows) {
        const fitted f = fit_sound(*r.in, 2, 44100, r.asked);
        EXPECT_EQ(f.p.level, r.expected);
        EXPECT_EQ(f.p.gain_db, 0);
        // With the gain at 0 and no rate or channels asked for, the plan must report no change and
        // the samples must come back bit for bit.
        EXPECT_FALSE(f.p.changes());
        EXPECT_EQ(f.samples, *r.in);
    }
}

TEST(Gain, MatchesTheOriginal) {
    const auto original = testing::tones({{4, -30}}, 300, 22050, 1);
    const auto replacement = testing::tones({{5, -10}}, 500, 48000, 2);
    request match;
    match.level = level_choice::to_original;
    match.original = measured(original, 22050, 1);
    // The replacement takes on the original's rate and channels as well, so the two loudness
    // figures describe sounds of the same format.
    match.rate = 22050;
    match.channels = 1;
    const fitted f = fit_sound(replacement, 2, 48000, match);
    ASSERT_EQ(f.p.level, level_outcome::reached);
    EXPECT_EQ(f.p.target_lufs, match.original.integrated_lufs);
    EXPECT_NEAR(measured(f.samples, 22050, 1).integrated_lufs, match.original.integrated_lufs,
                0.01);
}

// The one rounding at its edges: halves away from zero, and a value clipped
// (and counted) from the half beyond the 16-bit range on.
TEST(Rounding, HalvesGoAwayFromZeroAndClippingStartsAtTheHalfBeyondTheRange) {
    // 2.4999998f and 0.49999997f are the nearest floats below their halves. Adding 0.5 to the
    // latter in float already gives 1, so rounding by adding a half and cutting off would fail
    // here. The range is lopsided: -32767.5 rounds to -32768 and fits, but 32767.5 rounds to 32768
    // and is clipped.
    const struct {
        float converted;
        std::int16_t out;
        bool clips;
    } cases[] = {
        {2.5f, 3, false},
        {-2.5f, -3, false},
        {2.4999998f, 2, false},
        {-0.5f, -1, false},
        {0.49999997f, 0, false},
        {-0.49999997f, 0, false},
        {0.0f, 0, false},
        {32766.5f, 32767, false},
        {32767.498f, 32767, false},
        {32767.5f, 32767, true},
        {40000.0f, 32767, true},
        {-32767.5f, -32768, false},
        {-32768.498f, -32768, false},
        {-32768.5f, -32768, true},
        {-1e9f, -32768, true},
    };
    // A plan filled in by hand: one mono frame, equal rates and the default gain, so the rounding
    // is the only step that can change the value.
    plan p;
    p.in_channels = p.out_channels = 1;
    p.in_rate = p.out_rate = 22050;
    p.in_frames = p.out_frames = 1;
    for (const auto& c : cases) {
        std::int16_t out = 0;
        // Starts at 9 to show that the call sets the count rather than adding to it: a value that
        // does not clip must bring it to 0.
        std::uint64_t clipped = 9;
        apply_converted(p, &c.converted, &out, clipped);
        EXPECT_EQ(out, c.out) << c.converted;
        EXPECT_EQ(clipped, c.clips ? 1u : 0u) << c.converted;
    }
}

TEST(ConversionAlone, MayClipASoundAtFullScaleAndSaysHowMuch) {
    // A full-scale square wave overshoots between its samples once its
    // corners are rounded off: every value beyond the 16-bit range, on
    // either side, is clipped to it and counted.
    std::vector<std::int16_t> in(44100);
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Fifty samples high and fifty low, a period of 100 samples or 441 Hz, touching both ends
        // of the 16-bit range.
        in[i] = (i / 50) % 2 == 0 ? 32767 : -32768;
    }
    request r;
    r.rate = 48000;
    const fitted f = fit_sound(in, 1, 44100, r);
    const std::vector<float> in_float = testing::to_float(in);
    std::vector<float> unrounded(f.samples.size());
    // The same conversion without the final rounding, from which the expected samples and clip
    // counts are worked out independently of the plan.
    ASSERT_EQ(resample(in_float.data(), in.size(), 1, 44100, 48000, unrounded.data()),
              failure::none);
    std::uint64_t over = 0;
    std::uint64_t under = 0;
    for (std::size_t i = 0; i < unrounded.size(); ++i) {
        const double v = std::round(static_cast<double>(unrounded[i]));
        // Each comparison adds 0 or 1. It is made after rounding, so 32767.4 becomes 32767 and is
        // not counted, while 32767.5 becomes 32768 and is.
        over += v > 32767;
        under += v < -32768;
        ASSERT_EQ(f.samples[i], std::fmax(-32768.0, std::fmin(32767.0, v))) << i;
    }
    EXPECT_GT(over, 0u);
    EXPECT_GT(under, 0u);
    EXPECT_EQ(f.clipped, over + under);
    // Asked for a level under the default ceiling, the same sound does not clip.
    r.level = level_choice::to_lufs;
    r.target_lufs = -1;
    EXPECT_EQ(fit_sound(in, 1, 44100, r).clipped, 0u);
}

TEST(Plan, RefusesBadValuesAndNamesThem) {
    const auto in = testing::portable_signal(1000, 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct row {
        std::uint16_t channels;
        std::uint32_t rate;
        request asked;
        failure expected;
    };
    request r;
    // Starts from a request that passes and lets the row change one value, so a refusal can only
    // come from that value.
    const auto with = [](auto change) {
        request q = to_lufs(-16);
        change(q);
        return q;
    };
    const row rows[] = {
        {2, 44100, with([](request&) {}), failure::none},
        {2, 44100, with([](request& q) { q.target_lufs = -69.9; }), failure::none},
        {2, 44100, with([](request& q) { q.ceiling_dbtp = 0; }), failure::none},
        {2, 7999, r, failure::rate_out_of_range},
        {2, 44100, with([](request& q) { q.rate = 192001; }), failure::rate_out_of_range},
        {3, 44100, r, failure::channels_unsupported},
        {2, 44100, with([](request& q) { q.channels = 3; }), failure::channels_unsupported},
        {2, 44100, with([](request& q) { q.target_lufs = 0; }), failure::target_out_of_range},
        {2, 44100, with([](request& q) { q.target_lufs = -70; }), failure::target_out_of_range},
        {2, 44100, with([&](request& q) { q.target_lufs = nan; }), failure::target_out_of_range},
        {2, 44100, with([](request& q) { q.ceiling_dbtp = 0.1; }), failure::ceiling_out_of_range},
        {2, 44100, with([](request& q) { q.ceiling_dbtp = -70; }), failure::ceiling_out_of_range},
        {2, 44100, with([&](request& q) { q.ceiling_dbtp = nan; }), failure::ceiling_out_of_range},
    };
    for (const row& x : rows) {
        plan p;
        // A marker no plan for 1000 frames at these rates would hold, to show that a refused call
        // writes nothing to it.
        p.out_frames = 12345;
        // The buffer holds 1000 stereo frames, or 2000 samples. The row with 3 channels would need
        // 3000, so it must be refused before any sample is read.
        EXPECT_EQ(make_plan(in.data(), 1000, x.channels, x.rate, x.asked, p), x.expected);
        if (x.expected != failure::none) {
            EXPECT_EQ(p.out_frames, 12345u);  // left as it was
        }
    }
}

TEST(Plan, RefusesASoundTooLongToHold) {
    // The samples are never read: the length alone decides.
    const std::int16_t none[2] = {};
    request up;
    up.rate = 192000;
    plan p;
    // From 8,000 to 192,000 Hz each frame becomes 24, so one frame more than a 24th of the limit
    // is just enough to pass it.
    EXPECT_EQ(make_plan(none, max_output_samples / 24 + 1, 1, 8000, up, p), failure::too_long);
    EXPECT_EQ(make_plan(none, std::uint64_t{1} << 41, 1, 8000, request{}, p), failure::too_long);
    // So long that the length rule's product would wrap around.
    EXPECT_EQ(make_plan(none, std::uint64_t{1} << 62, 1, 8000, up, p), failure::too_long);
}

// The ends differ: both rate limits are allowed, both target limits are refused, and for the
// ceiling 0 is allowed.
TEST(Values, OneCheckForEachUserValue) {
    EXPECT_TRUE(valid_rate(8000));
    EXPECT_TRUE(valid_rate(192000));
    EXPECT_FALSE(valid_rate(7999));
    EXPECT_FALSE(valid_rate(192001));
    EXPECT_TRUE(valid_target(-16));
    EXPECT_FALSE(valid_target(-70));
    EXPECT_FALSE(valid_target(0));
    EXPECT_TRUE(valid_ceiling(0));
    EXPECT_TRUE(valid_ceiling(-1));
    EXPECT_FALSE(valid_ceiling(0.01));
}

// The same bits on every host (pinned.h).
TEST(Portable, FitsToTheSameBitsEverywhere) {
    const auto in = testing::portable_signal(testing::pinned_fit_frames, 2);
    request r = to_lufs(testing::pinned_fit_target);
    r.rate = 22050;
    r.channels = 1;
    const fitted f = fit_sound(in, 2, 44100, r);
    EXPECT_EQ(testing::digest(f.samples), testing::pinned_fit_digest);
    // Checked apart from the digest, so a failure shows whether the gain itself moved or only the
    // samples. The readable value is printed because the bits say little.
    EXPECT_EQ(testing::bits_of(f.p.gain_db), testing::pinned_fit_gain_bits) << f.p.gain_db;
}

}  // namespace
}  // namespace tavrel::fit
