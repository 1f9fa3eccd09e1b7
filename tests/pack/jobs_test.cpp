// tavrel-pack run in-process with one job and with eight: the same archive
// byte for byte and the same messages in the same order, for new archives
// and rebuilds of mono and stereo sounds in both formats, and when an input
// fails late (then no archive at all); --jobs takes a number and nothing
// else.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "sound/sound.h"
#include "support/pack_in_process.h"
#include "support/test_support.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;

// The status and the messages of one run.
std::pair<int, std::string> run(const std::vector<std::string>& args) {
    return run_pack_in_process(args);
}

bytes tune_wav(std::uint32_t frames, std::uint16_t channels, std::uint32_t rate) {
    return testkit::wav_file(testkit::make_tune(frames, channels, rate), channels, rate);
}

// A WAV file that warns: its data chunk ends mid-frame.
bytes warning_wav() {
    bytes w = tune_wav(3000, 2, 22050);
    w.push_back(0);
    write_u32le(w.data() + 40, read_u32le(w.data() + 40) + 1);
    write_u32le(w.data() + 4, read_u32le(w.data() + 4) + 1);
    return w;
}

struct jobs_case {
    const char* name;
    std::vector<std::string> options;  // after OUT; "--from game.fl4" for a rebuild
    const char* broken;                // the input that fails: the last one encoded
};

void PrintTo(const jobs_case& c, std::ostream* os) {
    *os << c.name;
}

class JobsGiveOneArchive : public ::testing::TestWithParam<jobs_case> {};

// The inputs: mono and stereo of different lengths, one that warns, and the
// game whose sound entries they replace (mono and stereo, both formats).
struct inputs_dir {
    scratch_dir dir;
    working_dir here{dir.path};
    inputs_dir() {
        const auto silent = [](std::uint16_t channels) {
            return std::vector<std::int16_t>(280 * channels, 0);
        };
        const bytes game = testkit::make_fl4({
            {"a.wv3", testkit::encode_wv3(silent(1), 1, 22050)},
            {"notes.txt", bytes{'h', 'i'}},
            {"b.wv3", testkit::encode_wv3(silent(2), 2, 44100)},
            {"c.wv5", testkit::encode_wv5a(silent(1), 1, 22050)},
            {"d.wv5", testkit::encode_wv5a(silent(2), 2, 44100)},
            {"e.wv3", testkit::encode_wv3(silent(2), 2, 22050)},
        });
        EXPECT_TRUE(testkit::write_file("game.fl4", game));
        EXPECT_TRUE(testkit::write_file("a.wav", tune_wav(9000, 1, 22050)));
        EXPECT_TRUE(testkit::write_file("b.wav", tune_wav(20000, 2, 44100)));
        EXPECT_TRUE(testkit::write_file("c.wav", tune_wav(5000, 1, 22050)));
        EXPECT_TRUE(testkit::write_file("d.wav", tune_wav(12000, 2, 44100)));
        EXPECT_TRUE(testkit::write_file("e.wav", warning_wav()));
    }
};

TEST_P(JobsGiveOneArchive, AsOneJobDoes) {
    const jobs_case& c = GetParam();
    inputs_dir d;
    // Listed out of the game's order: a rebuild encodes in the entries' order.
    const std::vector<std::string> inputs{"d.wav", "b.wav", "e.wav", "a.wav", "c.wav"};
    if (c.broken != nullptr) {
        // Cut off after its first bytes: no WAV file at all.
        EXPECT_TRUE(testkit::write_file(c.broken, bytes{'R', 'I', 'F', 'F', 0, 0}));
    }
    std::vector<std::pair<int, std::string>> results;
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> args{std::string("out-") + jobs + ".fl4"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"--jobs", jobs});
        args.insert(args.end(), inputs.begin(), inputs.end());
        results.push_back(run(args));
    }
    EXPECT_EQ(results[0], results[1]);
    if (c.broken != nullptr) {
        EXPECT_EQ(results[0].first, 1);
        EXPECT_NE(results[0].second.find(std::string(c.broken) + ": "), std::string::npos)
            << results[0].second;
        EXPECT_FALSE(std::filesystem::exists("out-1.fl4"));
        EXPECT_FALSE(std::filesystem::exists("out-8.fl4"));
        return;
    }
    EXPECT_EQ(results[0].first, 0) << results[0].second;
    EXPECT_NE(results[0].second.find("warning"), std::string::npos) << results[0].second;
    const bytes one = read_bytes("out-1.fl4");
    EXPECT_GT(one.size(), 20000u);
    EXPECT_EQ(one, read_bytes("out-8.fl4"));
}

INSTANTIATE_TEST_SUITE_P(
    Pack, JobsGiveOneArchive,
    ::testing::Values(jobs_case{"new_wv3", {}, nullptr},
                      jobs_case{"new_wv3_best", {"--best"}, nullptr},
                      jobs_case{"new_wv5a", {"--format", "wv5a"}, nullptr},
                      jobs_case{"rebuild", {"--from", "game.fl4"}, nullptr},
                      jobs_case{"rebuild_best", {"--from", "game.fl4", "--best"}, nullptr},
                      jobs_case{"new_wv3_last_fails", {}, "c.wav"},
                      jobs_case{"new_wv5a_last_fails", {"--format", "wv5a"}, "c.wav"},
                      jobs_case{"rebuild_last_fails", {"--from", "game.fl4"}, "e.wav"}),
    [](const ::testing::TestParamInfo<jobs_case>& info) { return std::string(info.param.name); });

TEST(PackJobs, ANumberOfJobsFromOneTo1024) {
    inputs_dir d;
    // Numbers past 32 bits are refused, not wrapped round to 1 or to 1024.
    for (const char* wrong : {"0", "", "-1", "two", "4x", "1025", "99999999999999999999",
                              "4294967297", "4294968320", "18446744073709551617"}) {
        const auto [status, err] = run({"out.fl4", "--jobs", wrong, "a.wav"});
        EXPECT_EQ(status, 2) << wrong;
        EXPECT_EQ(
            err.substr(0, err.find('\n')),
            std::string("tavrel-pack: --jobs takes a number of jobs from 1 to 1024, not ") + wrong)
            << wrong;
    }
    EXPECT_EQ(run({"out.fl4", "--jobs", "2", "--jobs", "2", "a.wav"}).first, 2);
    EXPECT_EQ(run({"out.fl4", "--jobs", "1024", "a.wav"}).first, 0);
}

}  // namespace
}  // namespace tavrel
