// Fitting replacements in the session: the one rule that reads the user's
// choices for tavrel-pack and the page, the jobs that carry them with the
// bytes of the entry replaced, and encode's use of the plan, judged against
// samples the test mixes itself and the encoders' plain output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fit/signals.h"
#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "names/names.h"
#include "putback/putback.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using putback::fit_option;
using putback::verdict;
using testkit::bytes;

struct option_case {
    fit_option option;
    const char* value;
    bool accepted;
};

// The bounds of each choice, as the user is told them: a loudness strictly
// between -70 and 0 LUFS, a ceiling above -70 and at most 0 dBTP, a rate
// from 8000 to 192000 Hz, one or two channels, and match.
TEST(FitOptions, EachValueAsTheOneRuleReadsIt) {
    const option_case cases[] = {
        {fit_option::loudness, "-16", true},     {fit_option::loudness, "match", true},
        {fit_option::loudness, "-69.9", true},   {fit_option::loudness, "-70", false},
        {fit_option::loudness, "-0.1", true},    {fit_option::loudness, "0", false},
        {fit_option::loudness, "-.5", true},     {fit_option::loudness, "5", false},
        {fit_option::loudness, "+5", false},     {fit_option::loudness, "loud", false},
        {fit_option::loudness, "", false},       {fit_option::loudness, "-", false},
        {fit_option::loudness, "--16", false},   {fit_option::loudness, "-1.2.3", false},
        {fit_option::loudness, "-16 ", false},   {fit_option::loudness, "-1e1", false},
        {fit_option::loudness, "Match", false},  {fit_option::true_peak, "0", true},
        {fit_option::true_peak, "-1", true},     {fit_option::true_peak, "0.1", false},
        {fit_option::true_peak, "-69.9", true},  {fit_option::true_peak, "-70", false},
        {fit_option::true_peak, "match", false}, {fit_option::rate, "8000", true},
        {fit_option::rate, "7999", false},       {fit_option::rate, "192000", true},
        {fit_option::rate, "192001", false},     {fit_option::rate, "0", false},
        {fit_option::rate, "match", true},       {fit_option::rate, "22050.0", false},
        {fit_option::rate, "-8000", false},      {fit_option::rate, "4294975296", false},
        {fit_option::channels, "1", true},       {fit_option::channels, "2", true},
        {fit_option::channels, "match", true},   {fit_option::channels, "0", false},
        {fit_option::channels, "3", false},      {fit_option::channels, "12", false},
    };
    for (const option_case& c : cases) {
        putback::fit_options f;
        putback::messages said;
        const verdict v = putback::set_fit_option(c.option, c.value, f, said);
        const std::string what = std::string(putback::option_name(c.option)) + " " + c.value;
        EXPECT_EQ(v == verdict::done, c.accepted) << what;
        // A refusal is one message, of no file, and chooses nothing.
        EXPECT_EQ(said.size(), c.accepted ? 0u : 1u) << what;
        if (!c.accepted) {
            EXPECT_EQ(v, verdict::option_refused) << what;
            EXPECT_EQ(said[0].file, "") << what;
            EXPECT_NE(said[0].text.find(c.value), std::string::npos) << what;
            EXPECT_FALSE(f.any()) << what;
        }
    }
}

TEST(FitOptions, TheValuesChosen) {
    putback::fit_options f;
    putback::messages said;
    ASSERT_EQ(putback::set_fit_option(fit_option::loudness, "-16.3", f, said), verdict::done);
    EXPECT_EQ(f.level, fit::level_choice::to_lufs);
    EXPECT_EQ(f.target_lufs, -16.3);
    ASSERT_EQ(putback::set_fit_option(fit_option::true_peak, "-2.25", f, said), verdict::done);
    EXPECT_EQ(f.ceiling_dbtp, -2.25);
    ASSERT_EQ(putback::set_fit_option(fit_option::rate, "22050", f, said), verdict::done);
    EXPECT_EQ(f.rate, 22050u);
    ASSERT_EQ(putback::set_fit_option(fit_option::channels, "1", f, said), verdict::done);
    EXPECT_EQ(f.channels, 1);
    EXPECT_FALSE(f.matches());
    ASSERT_EQ(putback::set_fit_option(fit_option::loudness, "match", f, said), verdict::done);
    EXPECT_EQ(f.level, fit::level_choice::to_original);
    EXPECT_TRUE(f.matches());
    EXPECT_TRUE(said.empty());
}

// A match takes the entry replaced, so it needs a game; a ceiling holds a
// gain under it, so it needs a loudness.
TEST(FitOptions, TogetherTheChoicesMakeSense) {
    const auto with = [](std::vector<std::pair<fit_option, const char*>> given) {
        putback::fit_options f;
        putback::messages said;
        for (const auto& [o, v] : given) {
            EXPECT_EQ(putback::set_fit_option(o, v, f, said), verdict::done);
        }
        return f;
    };
    const struct {
        putback::fit_options f;
        bool rebuild;
        const char* refused;  // the option the message names; null: accepted
    } cases[] = {
        {with({{fit_option::loudness, "match"}}), false, "--loudness match"},
        {with({{fit_option::rate, "match"}}), false, "--rate match"},
        {with({{fit_option::channels, "match"}}), false, "--channels match"},
        {with({{fit_option::channels, "match"}, {fit_option::rate, "match"}}), false,
         "--rate match"},
        {with({{fit_option::rate, "match"}, {fit_option::loudness, "match"}}), false,
         "--loudness match"},
        {with({{fit_option::loudness, "match"}}), true, nullptr},
        {with({{fit_option::rate, "match"}, {fit_option::channels, "match"}}), true, nullptr},
        {with({{fit_option::loudness, "-16"}, {fit_option::rate, "8000"}}), false, nullptr},
        {with({{fit_option::true_peak, "-2"}}), true, "--true-peak"},
        {with({{fit_option::true_peak, "-2"}, {fit_option::rate, "8000"}}), false, "--true-peak"},
        {with({{fit_option::true_peak, "-2"}, {fit_option::loudness, "-16"}}), false, nullptr},
        {{}, false, nullptr},
    };
    for (const auto& c : cases) {
        putback::messages said;
        const verdict v = putback::check_fit(c.f, c.rebuild, said);
        if (c.refused == nullptr) {
            EXPECT_EQ(v, verdict::done);
            EXPECT_TRUE(said.empty());
            continue;
        }
        EXPECT_EQ(v, verdict::option_refused) << c.refused;
        ASSERT_EQ(said.size(), 1u) << c.refused;
        EXPECT_TRUE(said[0].text.starts_with(c.refused)) << said[0].text;
    }
}

// A 1 kHz sine whose peak is `dbfs` below full scale, in every channel: by
// the loudness standard's own calibration it measures `dbfs` LUFS, mono
// counted as dual mono, and its true peak is `dbfs` dBTP.
std::vector<std::int16_t> sine(double seconds, std::uint16_t channels, std::uint32_t rate,
                               double dbfs) {
    return fit::testing::tones({{seconds, dbfs}}, 1000, rate, channels);
}

// A game whose "song" entry the test made, and a text entry before it.
struct song_game {
    bytes song = testkit::encode_wv5a(sine(1, 1, 22050, -20), 1, 22050);
    bytes archive = testkit::make_fl4({{"readme.txt", bytes{'h', 'i'}}, {"song.wv5", song}});
    fl4::memory_source source{archive.data(), archive.size()};
    putback::session session;
    putback::messages said;
    song_game() {
        EXPECT_EQ(session.open_game(source, "game.fl4", false, {}, said), verdict::done);
    }
};

putback::replacement_options matching_loudness() {
    putback::replacement_options o;
    o.fit.level = fit::level_choice::to_original;
    return o;
}

// Each take's job carries the session's choices when it was taken, and where
// the entry it replaces lies, so that a front-end measures it there.
TEST(FitSession, AJobCarriesItsChoicesAndTheBytesItReplaces) {
    song_game g;
    std::size_t record = 0;
    ASSERT_EQ(g.session.take({"song.wav", "song.wav"}, record, g.said), verdict::done);
    ASSERT_EQ(record, 1u);
    EXPECT_FALSE(g.session.job(record).needs_original());
    EXPECT_FALSE(g.session.job(record).options.fit.any());

    g.session.set_options(matching_loudness());
    EXPECT_FALSE(g.session.job(record).options.fit.any()) << "taken before the choice";
    g.session.next_batch();
    ASSERT_EQ(g.session.take_for(record, "other.wav", g.said), verdict::done);
    const putback::encode_job job = g.session.job(record);
    EXPECT_TRUE(job.needs_original());
    EXPECT_EQ(job.options.fit.level, fit::level_choice::to_original);
    ASSERT_TRUE(job.original_at.has_value());
    ASSERT_LE(job.original_at->position + job.original_at->size, g.archive.size());
    EXPECT_EQ(bytes(g.archive.begin() + static_cast<std::ptrdiff_t>(job.original_at->position),
                    g.archive.begin() + static_cast<std::ptrdiff_t>(job.original_at->position +
                                                                    job.original_at->size)),
              g.song);

    // A new archive's inputs replace nothing.
    putback::session fresh;
    fresh.open_new(sound_format::wv3, false, matching_loudness());
    ASSERT_EQ(fresh.take({"a.wav", "a.wav"}, record, g.said), verdict::done);
    EXPECT_FALSE(fresh.job(record).needs_original());
    EXPECT_FALSE(fresh.job(record).original_at.has_value());
    EXPECT_TRUE(g.said.empty());
}

// The entry of `wav` encoded plainly as a new WV5A entry, the samples given.
bytes plain(const std::vector<std::int16_t>& samples, std::uint16_t channels, std::uint32_t rate) {
    const bytes wav = testkit::wav_file(samples, channels, rate);
    std::vector<std::uint8_t> out;
    putback::messages said;
    EXPECT_EQ(putback::encode_new("x.wav", wav.data(), wav.size(), sound_format::wv5a,
                                  wv3_search::per_half, out, said),
              verdict::done);
    return bytes(out.begin(), out.end());
}

struct encoded {
    verdict v;
    bytes entry;
    std::vector<std::string> lines;
};

encoded encode(const putback::encode_job& job, const bytes& wav) {
    std::vector<std::uint8_t> out;
    putback::messages said;
    encoded e{putback::encode(job, wav.data(), wav.size(), out, said), {}, {}};
    e.entry.assign(out.begin(), out.end());
    for (const putback::message& m : said) {
        e.lines.push_back(putback::line(m));
    }
    return e;
}

putback::encode_job new_job(const putback::fit_options& f) {
    putback::encode_job job;
    job.input = "x.wav";
    job.format = sound_format::wv5a;
    job.options.fit = f;
    return job;
}

// Stereo to mono is the mean of the two, rounded half away from zero; mono to
// stereo copies it: the entry is the one those samples make.
TEST(FitEncode, ChannelsMixedAndCopiedAsTheTestMixesThem) {
    std::vector<std::int16_t> stereo;
    std::vector<std::int16_t> mixed;
    for (int f = 0; f < 3000; ++f) {
        const int l = (f * 37) % 2001 - 1000;
        const int r = 700 - (f * 91) % 1403 + (f % 2);
        stereo.push_back(static_cast<std::int16_t>(l));
        stereo.push_back(static_cast<std::int16_t>(r));
        const int sum = l + r;  // halves away from zero
        mixed.push_back(static_cast<std::int16_t>(sum >= 0 ? (sum + 1) / 2 : -((1 - sum) / 2)));
    }
    putback::fit_options to_mono;
    to_mono.channels = 1;
    const encoded m = encode(new_job(to_mono), testkit::wav_file(stereo, 2, 22050));
    ASSERT_EQ(m.v, verdict::done);
    EXPECT_EQ(m.entry, plain(mixed, 1, 22050));
    EXPECT_EQ(m.lines,
              std::vector<std::string>{"x.wav: 22050 Hz stereo converted to 22050 Hz mono"});

    std::vector<std::int16_t> copied;
    for (const std::int16_t s : mixed) {
        copied.insert(copied.end(), 2, s);
    }
    putback::fit_options to_stereo;
    to_stereo.channels = 2;
    const encoded s = encode(new_job(to_stereo), testkit::wav_file(mixed, 1, 22050));
    ASSERT_EQ(s.v, verdict::done);
    EXPECT_EQ(s.entry, plain(copied, 2, 22050));
}

// A match to an entry's loudness: no gain, and a warning, where the entry's
// loudness cannot be had; the samples then stay as the file has them.
TEST(FitEncode, NoGainWithoutALoudnessToMatch) {
    const std::vector<std::int16_t> samples = sine(1, 1, 22050, -24);
    const bytes wav = testkit::wav_file(samples, 1, 22050);
    putback::encode_job job = new_job({});
    job.options.fit.level = fit::level_choice::to_original;
    job.replaces = sound_fields{sound_format::wv5a, 1, 22050, 0};
    const struct {
        fit::loudness_state state;
        std::string line;
    } cases[] = {
        {fit::loudness_state::silent,
         "x.wav: warning: the entry it replaces is silent: no loudness to match, no gain"},
        {fit::loudness_state::too_short,
         "x.wav: warning: the entry it replaces is shorter than 400 ms: no loudness to match, no "
         "gain"},
    };
    for (const auto& c : cases) {
        job.original = fit::measurement{};
        job.original->state = c.state;
        const encoded e = encode(job, wav);
        ASSERT_EQ(e.v, verdict::done);
        EXPECT_EQ(e.lines, std::vector<std::string>{c.line});
        EXPECT_EQ(e.entry, plain(samples, 1, 22050));
    }
}

// The gain brings the input to the entry's loudness: the samples scaled by
// the ratio of the two levels, which the test measures from the sines' own
// amplitudes (12 dB: four times).
TEST(FitEncode, TheGainIsTheDifferenceOfTheLoudnesses) {
    song_game g;
    putback::sound_measure original;
    ASSERT_EQ(putback::measure_entry(g.song.data(), g.song.size(), original), verdict::done);
    EXPECT_TRUE(original.measured);
    EXPECT_EQ(original.rate, 22050u);
    EXPECT_EQ(original.channels, 1);
    EXPECT_EQ(original.frames, 22050u);
    ASSERT_EQ(original.loudness.state, fit::loudness_state::measured);
    EXPECT_NEAR(original.loudness.integrated_lufs, -20, 0.1);
    // Its loudness alone (what a match needs): the same loudness, no oversampling.
    putback::sound_measure loudness;
    ASSERT_EQ(putback::measure_entry(g.song.data(), g.song.size(), loudness,
                                     fit::peak_reading::sample_peak),
              verdict::done);
    EXPECT_EQ(loudness.loudness.integrated_lufs, original.loudness.integrated_lufs);
    EXPECT_EQ(loudness.loudness.true_peak, original.loudness.sample_peak);

    putback::encode_job job = new_job({});
    job.options.fit.level = fit::level_choice::to_lufs;
    job.options.fit.target_lufs = -12;
    job.options.fit.ceiling_dbtp = 0;
    const bytes wav = testkit::wav_file(sine(1, 1, 22050, -24), 1, 22050);
    const encoded e = encode(job, wav);
    ASSERT_EQ(e.v, verdict::done);
    ASSERT_EQ(e.lines.size(), 1u);
    EXPECT_TRUE(e.lines[0].starts_with("x.wav: -24.0 LUFS brought to -12.0 LUFS: gain +12.0 dB"))
        << e.lines[0];
    putback::sound_measure got;
    ASSERT_EQ(putback::measure_entry(e.entry.data(), e.entry.size(), got), verdict::done);
    EXPECT_NEAR(got.loudness.integrated_lufs, -12, 0.1);
    EXPECT_NEAR(got.loudness.sample_peak, 4 * std::pow(10.0, -24.0 / 20), 0.01);

    // Bytes that are no sound measure nothing.
    const bytes text = {'h', 'i', '!', '!', '!'};
    EXPECT_EQ(putback::measure_entry(text.data(), text.size(), got), verdict::no_entry);
}

}  // namespace
}  // namespace tavrel
