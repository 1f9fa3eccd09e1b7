// tavrel-pack fitting replacements to the game, run as a child process: the
// line each fitted input gets, the rate, channels and length of what tavrel
// then extracts, --measure's lines, and (in a native build) the extracted
// sound's loudness and true peak as libebur128 measures them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifdef TAVREL_FIT_JUDGES
#include "fit/ebur128_judge.h"
#endif
#include "fit/signals.h"
#include "sound/bytes.h"
#include "support/test_support.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::make_fl4;
using testkit::wav_file;

run_result pack(const std::vector<std::string>& args, const fs::path& cwd) {
    return run_program(TAVREL_PACK_EXE, args, cwd);
}

void put(const fs::path& file, const bytes& data) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(testkit::write_file(file.string(), data));
}

// A 1 kHz sine whose peak is `dbfs` below full scale, in every channel: by
// the loudness standard's own calibration it measures `dbfs` LUFS, mono
// counted as dual mono, and its true peak is `dbfs` dBTP.
std::vector<std::int16_t> sine(double seconds, std::uint16_t channels, std::uint32_t rate,
                               double dbfs) {
    return fit::testing::tones({{seconds, dbfs}}, 1000, rate, channels);
}

// The WAV file tavrel writes, read back: its fields and samples.
struct extracted {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> samples;
    std::uint64_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

extracted read_extracted(const fs::path& wav) {
    const bytes b = read_bytes(wav);
    extracted e;
    if (b.size() < 44) {
        ADD_FAILURE() << wav << " is no WAV file tavrel writes";
        return e;
    }
    e.channels = read_u16le(&b[22]);
    e.rate = read_u32le(&b[24]);
    for (std::size_t i = 44; i + 1 < b.size(); i += 2) {
        e.samples.push_back(static_cast<std::int16_t>(read_u16le(&b[i])));
    }
    return e;
}

// Extracts `archive` with tavrel into a folder of its own; its `file`.
extracted extract(const fs::path& dir, const std::string& archive, const std::string& file) {
    const fs::path into = dir / ("x-" + archive);
    fs::create_directories(into);
    const run_result t = run_program(TAVREL_EXE, {"../" + archive}, into);
    EXPECT_EQ(t.exit_code, 0) << t.err;
    return read_extracted(into / file);
}

// round(frames * to / from), a half up: a conversion keeps the duration
// within half an output sample.
std::uint64_t converted_frames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
    return (2 * frames * to + from) / (2 * std::uint64_t{from});
}

const std::string p = "tavrel-pack: ";

// A game of one WV5A sound (its length is the frames it holds, so a
// conversion's length shows exactly), `song.wv5`, and a text entry.
bytes game_of(const std::vector<std::int16_t>& song, std::uint16_t channels, std::uint32_t rate) {
    return make_fl4({{"song.wv5", testkit::encode_wv5a(song, channels, rate)},
                     {"readme.txt", bytes{'h', 'i'}}});
}

TEST(FitE2E, EachChoiceSaysWhatItDidAndTavrelExtractsIt) {
    const struct {
        const char* what;
        std::vector<std::int16_t> input;  // song.wav
        std::uint16_t in_channels;
        std::uint32_t in_rate;
        std::vector<std::string> options;
        std::string err;
        std::uint16_t channels;  // of the file tavrel extracts
        std::uint32_t rate;
    } cases[] = {
        {"a level",
         sine(2, 1, 48000, -24),
         1,
         48000,
         {"--loudness", "-16"},
         p + "song.wav: -24.0 LUFS brought to -16.0 LUFS: gain +8.0 dB, true peak -16.0 dBTP\n" +
             p + "song.wav: warning: 48000 Hz mono, the entry it replaces had 22050 Hz mono\n",
         1,
         48000},
        {"the game's rate",
         sine(2, 1, 48000, -24),
         1,
         48000,
         {"--rate", "match"},
         p + "song.wav: 48000 Hz mono converted to 22050 Hz mono\n",
         1,
         22050},
        {"a rate and both channels",
         sine(2, 1, 48000, -24),
         1,
         48000,
         {"--channels", "2", "--rate", "32000"},
         p + "song.wav: 48000 Hz mono converted to 32000 Hz stereo\n" + p +
             "song.wav: warning: 32000 Hz stereo, the entry it replaces had 22050 Hz mono\n",
         2,
         32000},
        {"the game's channels",
         sine(2, 2, 22050, -24),
         2,
         22050,
         {"--channels", "match"},
         p + "song.wav: 22050 Hz stereo converted to 22050 Hz mono\n",
         1,
         22050},
        {"all three matched, and a level",
         sine(2, 2, 44100, -30),
         2,
         44100,
         {"--channels", "match", "--rate", "match", "--loudness", "-20"},
         p + "song.wav: 44100 Hz stereo converted to 22050 Hz mono; -30.0 LUFS brought to "
             "-20.0 LUFS: gain +10.0 dB, true peak -20.0 dBTP\n",
         1,
         22050},
        {"a gain held back by the ceiling",
         sine(2, 1, 22050, -6),
         1,
         22050,
         {"--loudness", "-1", "--true-peak", "-3"},
         p + "song.wav: warning: -6.0 LUFS, target -1.0 LUFS: gain +3.0 dB, held back by the "
             "true-peak ceiling (true peak -3.0 dBTP): 2.0 dB short of the target\n",
         1,
         22050},
        {"the default ceiling",
         sine(2, 1, 22050, -6),
         1,
         22050,
         {"--loudness", "-0.5"},
         p + "song.wav: warning: -6.0 LUFS, target -0.5 LUFS: gain +5.0 dB, held back by the "
             "true-peak ceiling (true peak -1.0 dBTP): 0.5 dB short of the target\n",
         1,
         22050},
        {"a silent input",
         std::vector<std::int16_t>(22050, 0),
         1,
         22050,
         {"--loudness", "-16"},
         p + "song.wav: warning: silent (no 400 ms block above -70 LUFS): no gain\n",
         1,
         22050},
        {"an input shorter than a block",
         sine(0.3, 1, 22050, -24),
         1,
         22050,
         {"--loudness", "-16"},
         p + "song.wav: warning: shorter than one 400 ms block, so its loudness is not measured: "
             "no gain\n",
         1,
         22050},
        {"a choice that changes nothing",
         sine(2, 1, 22050, -24),
         1,
         22050,
         {"--rate", "match", "--channels", "match"},
         "",
         1,
         22050},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        put(dir.path / "game.fl4", game_of(sine(1, 1, 22050, -20), 1, 22050));
        put(dir.path / "song.wav", wav_file(c.input, c.in_channels, c.in_rate));
        std::vector<std::string> args = {"out.fl4", "--from", "game.fl4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("song.wav");
        const run_result r = pack(args, dir.path);
        EXPECT_EQ(r.err, c.err) << c.what;
        ASSERT_EQ(r.exit_code, 0) << c.what;
        const extracted e = extract(dir.path, "out.fl4", "song.wav");
        EXPECT_EQ(e.channels, c.channels) << c.what;
        EXPECT_EQ(e.rate, c.rate) << c.what;
        const std::uint64_t in_frames = c.input.size() / c.in_channels;
        EXPECT_EQ(e.frames(), converted_frames(in_frames, c.in_rate, c.rate)) << c.what;
    }
}

// A choice that leaves the samples as they are writes the archive that no
// choice writes.
TEST(FitE2E, ChoicesThatChangeNothingWriteTheSameBytes) {
    scratch_dir dir;
    put(dir.path / "game.fl4", game_of(sine(1, 2, 22050, -20), 2, 22050));
    put(dir.path / "song.wav", wav_file(testkit::make_tune(30000, 2, 22050), 2, 22050));
    ASSERT_EQ(pack({"plain.fl4", "--from", "game.fl4", "song.wav"}, dir.path).exit_code, 0);
    const run_result r = pack(
        {"fit.fl4", "--from", "game.fl4", "--rate", "22050", "--channels", "match", "song.wav"},
        dir.path);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_bytes(dir.path / "fit.fl4"), read_bytes(dir.path / "plain.fl4"));
}

// The loudness of the entry replaced, measured on its decoded samples; a
// silent one gives nothing to match.
TEST(FitE2E, MatchingTheLoudnessOfTheEntry) {
    scratch_dir dir;
    put(dir.path / "quiet.fl4", game_of(std::vector<std::int16_t>(22050, 0), 1, 22050));
    put(dir.path / "song.wav", wav_file(sine(2, 1, 22050, -24), 1, 22050));
    const run_result silent =
        pack({"a.fl4", "--from", "quiet.fl4", "--loudness", "match", "song.wav"}, dir.path);
    EXPECT_EQ(silent.err, p + "song.wav: warning: the entry it replaces is silent: no loudness to "
                              "match, no gain\n");
    EXPECT_EQ(silent.exit_code, 0);

    put(dir.path / "game.fl4", game_of(sine(2, 1, 22050, -12), 1, 22050));
    const run_result r =
        pack({"b.fl4", "--from", "game.fl4", "--loudness", "match", "song.wav"}, dir.path);
    // The entry's coding moves its loudness a little: the line is read as numbers.
    const std::regex line(p +
                          "song.wav: -24\\.0 LUFS brought to (-[0-9]+\\.[0-9]) LUFS: gain "
                          "\\+([0-9]+\\.[0-9]) dB, true peak (-[0-9]+\\.[0-9]) dBTP\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
    EXPECT_NEAR(std::stod(m[1]), -12, 0.15);
    EXPECT_NEAR(std::stod(m[2]), 12, 0.15);
    EXPECT_EQ(r.exit_code, 0);
}

// An input at a rate the fit neither converts nor measures is refused, not
// put back unfitted.
TEST(FitE2E, AnInputOutsideTheRatesIsRefused) {
    scratch_dir dir;
    put(dir.path / "game.fl4", game_of(sine(1, 1, 22050, -20), 1, 22050));
    put(dir.path / "song.wav", wav_file(sine(1, 1, 4000, -20), 1, 4000));
    const run_result r =
        pack({"out.fl4", "--from", "game.fl4", "--loudness", "-16", "song.wav"}, dir.path);
    EXPECT_EQ(r.err, p + "song.wav: its rate of 4000 Hz is outside the 8000 to 192000 Hz that are "
                         "converted and measured\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(fs::exists(dir.path / "out.fl4"));
}

// A new archive takes a level, a rate and channels too.
TEST(FitE2E, ANewArchiveIsFittedToo) {
    scratch_dir dir;
    put(dir.path / "song.wav", wav_file(sine(2, 2, 48000, -24), 2, 48000));
    const run_result r = pack({"new.fl4", "--format", "wv5a", "--rate", "24000", "--channels", "1",
                               "--loudness", "-18", "song.wav"},
                              dir.path);
    EXPECT_EQ(r.err, p + "song.wav: 48000 Hz stereo converted to 24000 Hz mono; -24.0 LUFS "
                         "brought to -18.0 LUFS: gain +6.0 dB, true peak -18.0 dBTP\n");
    ASSERT_EQ(r.exit_code, 0);
    const extracted e = extract(dir.path, "new.fl4", "song.wav");
    EXPECT_EQ(e.channels, 1);
    EXPECT_EQ(e.rate, 24000u);
    EXPECT_EQ(e.frames(), 48000u);
}

TEST(FitE2E, MeasureListsEachSoundOfTheGameThenEachInput) {
    scratch_dir dir;
    put(dir.path / "game.fl4",
        make_fl4({{"bgm\\title.wv5", testkit::encode_wv5a(sine(2, 2, 44100, -23), 2, 44100)},
                  {"readme.txt", bytes{'h', 'i'}},
                  {"se.wv3", testkit::encode_wv3(sine(0.2, 1, 22050, -23), 1, 22050)}}));
    put(dir.path / "tone.wav", wav_file(sine(2, 1, 48000, -23), 1, 48000));
    put(dir.path / "silence.wav", wav_file(std::vector<std::int16_t>(2 * 22050, 0), 2, 22050));
    const auto before = files_in(dir.path);
    const run_result r = pack({"--measure", "game.fl4", "tone.wav", "silence.wav"}, dir.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(files_in(dir.path), before);
    // The game's sounds are coded, so their levels are read as numbers.
    const std::regex lines(
        "bgm\\\\title\\.wv5: (-[0-9]+\\.[0-9]) LUFS, true peak (-[0-9]+\\.[0-9]) dBTP, 44100 Hz "
        "stereo, 2\\.000 s\n"
        "se\\.wv3: too short to measure \\(under 400 ms\\), true peak (-[0-9]+\\.[0-9]) dBTP, "
        "22050 Hz mono, 0\\.[0-9]{3} s\n"
        "tone\\.wav: -23\\.0 LUFS, true peak -23\\.0 dBTP, 48000 Hz mono, 2\\.000 s\n"
        "silence\\.wav: silent \\(no 400 ms block above -70 LUFS\\), no true peak \\(digital "
        "silence\\), 22050 Hz stereo, 1\\.000 s\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, lines)) << r.out;
    EXPECT_NEAR(std::stod(m[1]), -23, 0.15);
    EXPECT_NEAR(std::stod(m[2]), -23, 0.15);
    EXPECT_NEAR(std::stod(m[3]), -23, 0.5);
}

TEST(FitE2E, MeasureSaysWhatItCannotMeasureAndGoesOn) {
    scratch_dir dir;
    put(dir.path / "game.fl4",
        make_fl4({{"song.wv5", testkit::encode_wv5a(sine(1, 1, 22050, -20), 1, 22050)},
                  {"low.wv5", testkit::encode_wv5a(std::vector<std::int16_t>(4000, 9), 1, 4000)}}));
    put(dir.path / "tone.wav", wav_file(sine(1, 1, 22050, -23), 1, 22050));
    put(dir.path / "bad.wav", bytes{'n', 'o'});
    const run_result r =
        pack({"--measure", "game.fl4", "missing.wav", "bad.wav", "tone.wav"}, dir.path);
    EXPECT_EQ(r.err, p + "missing.wav: cannot open: not a readable file\n" + p +
                         "bad.wav: not a RIFF/WAVE file\n");
    EXPECT_EQ(r.exit_code, 1);
    const std::regex lines(
        "song\\.wv5: -[0-9.]+ LUFS, true peak -[0-9.]+ dBTP, 22050 Hz mono, 1\\.000 s\n"
        "low\\.wv5: not measured: 4000 Hz is outside the 8000 to 192000 Hz measured, 4000 Hz "
        "mono, 1\\.000 s\n"
        "tone\\.wav: -23\\.0 LUFS, true peak -23\\.0 dBTP, 22050 Hz mono, 1\\.000 s\n");
    EXPECT_TRUE(std::regex_match(r.out, lines)) << r.out;
}

#ifdef TAVREL_FIT_JUDGES

using reading = fit::testing::ebur128_reading;

// libebur128's integrated loudness and true peak (mono as dual mono).
reading judge(const extracted& e) {
    return fit::testing::libebur128(e.samples.data(), e.frames(), e.rate, e.channels);
}

// The game's WV3.0 sounds replaced by music at another rate, channel count
// and loudness, extracted by tavrel and measured by libebur128: at the
// target within 0.1 LU, the true peak no higher than the ceiling but for the
// entry's coding (a few tenths of a dB at most).
TEST(FitJudged, TavrelExtractsTheLoudnessAsked) {
    scratch_dir dir;
    const std::vector<std::int16_t> original = testkit::make_tune(22050 * 8, 1, 22050);
    put(dir.path / "game.fl4", make_fl4({{"song.wv3", testkit::encode_wv3(original, 1, 22050)}}));
    put(dir.path / "song.wav", wav_file(testkit::make_tune(48000 * 8, 2, 48000), 2, 48000));
    const extracted before = extract(dir.path, "game.fl4", "song.wav");
    const reading game = judge(before);

    const struct {
        const char* what;
        std::vector<std::string> options;
        double lufs;     // what the extracted sound measures
        double ceiling;  // its true peak at most (plus the coding's margin)
    } cases[] = {
        {"a level", {"--loudness", "-16"}, -16, -1},
        {"a level under another ceiling", {"--loudness", "-20", "--true-peak", "-6"}, -20, -6},
        {"the entry's level", {"--loudness", "match"}, game.lufs, -1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(n++) + ".fl4";
        std::vector<std::string> args = {out,     "--from",     "game.fl4", "--rate",
                                         "match", "--channels", "match"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("song.wav");
        const run_result r = pack(args, dir.path);
        ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        const extracted e = extract(dir.path, out, "song.wav");
        EXPECT_EQ(e.rate, 22050u) << c.what;
        EXPECT_EQ(e.channels, 1) << c.what;
        // WV3.0 codes whole blocks: the sound ends within one of them.
        const std::uint64_t frames = converted_frames(48000 * 8, 48000, 22050);
        EXPECT_GE(e.frames(), frames) << c.what;
        EXPECT_LT(e.frames(), frames + 1024) << c.what;
        const reading got = judge(e);
        EXPECT_NEAR(got.lufs, c.lufs, 0.1) << c.what;
        EXPECT_LE(got.true_peak_db, c.ceiling + 0.3) << c.what;
    }
}

// A target the ceiling does not let the gain reach: the true peak ends at
// the ceiling, and the loudness below the target.
TEST(FitJudged, TheCeilingHoldsTheGainBack) {
    scratch_dir dir;
    put(dir.path / "game.fl4",
        make_fl4({{"song.wv3", testkit::encode_wv3(sine(1, 2, 44100, -20), 2, 44100)}}));
    put(dir.path / "song.wav", wav_file(testkit::make_tune(44100 * 6, 2, 44100), 2, 44100));
    const run_result r =
        pack({"out.fl4", "--from", "game.fl4", "--loudness", "-2", "--true-peak", "-3", "song.wav"},
             dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with(p + "song.wav: warning: ")) << r.err;
    const reading got = judge(extract(dir.path, "out.fl4", "song.wav"));
    EXPECT_NEAR(got.true_peak_db, -3, 0.3);
    EXPECT_LT(got.lufs, -2.5);
}

#endif

}  // namespace
}  // namespace tavrel
