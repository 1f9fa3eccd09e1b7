// Damaged archives, in-process: every prefix of a good archive, and every
// single-byte change to its header, its directory and each sound's header.
// Whatever the damage, each run must end with the closing text or a header
// text, and every entry line must carry one of the traces its entry allows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sound/decode.h"
#include "support/decoder_model.h"
#include "support/test_support.h"
#include "support/walk_in_process.h"
#include "support/walk_oracle.h"
#include "tone.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;
using testkit::fl4_file;

struct region {
    const char* what;
    std::size_t begin;
    std::size_t end;
};

// A small archive with sounds of both formats, mono and stereo, and where
// each part of it lies.
struct sweep_archive {
    bytes data;
    std::vector<region> regions;  // header, directory, each sound's header
    std::vector<bytes> sounds;
};

// A WV3.0 sound whose one block is the entry itself (data_offset 0), so the
// header's bytes are also its control and code bytes.
bytes wv3_block_over_header() {
    bytes entry = testkit::wv3_entry(1, 2, 22050, {}, 0, 1);
    entry.resize(72, 0x5A);
    return entry;
}

// Two-channel WV5A with every kind of run, the repeat starting on the right.
bytes wv5a_every_run() {
    bytes stream = {0x00, 0x03, 0x01, 0x02, 0x03, 0x02, 0x0A, 0x03, 0x05, 0x00, 0x81, 0x06, 0x85};
    stream.push_back(0x01);
    stream.insert(stream.end(), 256, 0x82);
    return testkit::wv5a_entry(2, 44100, (3 + 2 + 5 + 6 + 256) / 2, 5, stream);
}

sweep_archive make_sweep_archive() {
    using testkit::make_tone;
    const std::vector<fl4_file> files = {
        {"mono.theme.wv3", testkit::encode_wv3(make_tone(150, 1, 22050, 440), 1, 22050)},
        {"stereo.wv5a", testkit::encode_wv5a(make_tone(40, 2, 44100, 660), 2, 44100)},
        {"\x83\x5C\x95\x5C.bgm", testkit::encode_wv3(make_tone(70, 2, 44100, 330), 2, 44100)},
        {"mono5a", testkit::encode_wv5a(make_tone(30, 1, 11025, 220), 1, 11025)},
        {"overlap.wv3", wv3_block_over_header()},
        {"runs.wv5a", wv5a_every_run()},
    };
    sweep_archive a{testkit::make_fl4(files), {{"archive header", 0, 28}}, {}};
    std::size_t at = 28;
    for (const fl4_file& f : files) {
        const bool is_wv5a = f.data.size() >= 4 && f.data[0] == 'W' && f.data[3] == 'A';
        a.regions.push_back(
            {"sound header", at, at + std::min<std::size_t>(f.data.size(), is_wv5a ? 18 : 38)});
        at += f.data.size();
        a.sounds.push_back(f.data);
    }
    a.regions.push_back({"directory", at + 3072, a.data.size()});
    return a;
}

// Walks `archive` in `dir` and judges the run; the directory is emptied for
// the next one.
std::string walk_and_check(const scratch_dir& dir, const bytes& archive) {
    const std::string out = walk_archive(dir.path, archive);
    std::string problem = check_walk(archive, "a.fl4", out, dir.path);
    empty_directory(dir.path);
    return problem;
}

// Reports the first few damaged archives the walk got wrong, not thousands.
struct failures {
    int count = 0;
    void add(const std::string& where, const std::string& problem) {
        if (!problem.empty() && ++count <= 10) {
            ADD_FAILURE() << where << ": " << problem;
        }
    }
};

TEST(Sweep, TheUndamagedArchiveDecodesEveryEntry) {
    const sweep_archive a = make_sweep_archive();
    scratch_dir dir;
    const std::string out = walk_archive(dir.path, a.data);
    EXPECT_EQ(check_walk(a.data, "a.fl4", out, dir.path), "");
    EXPECT_EQ(files_in(dir.path).size(), 6u) << "every sound of the sweep archive must decode";
}

// The judge itself must see faults, or every sweep would pass vacuously.
TEST(Sweep, TheCheckSeesAWrongTraceAStrayFileAndAMissingOne) {
    const sweep_archive a = make_sweep_archive();
    scratch_dir dir;
    const std::string out = walk_archive(dir.path, a.data);
    ASSERT_EQ(check_walk(a.data, "a.fl4", out, dir.path), "");

    std::string wrong_trace = out;
    const std::size_t first_end = wrong_trace.find('\n', wrong_trace.find("Size="));
    wrong_trace.replace(first_end, 1, not_decodable());
    EXPECT_NE(check_walk(a.data, "a.fl4", wrong_trace, dir.path), "");
    EXPECT_NE(check_walk(a.data, "a.fl4", out + "\n", dir.path), "");

    testkit::write_file((dir.path / ".tavrel-0.tmp").string(), {});
    EXPECT_NE(check_walk(a.data, "a.fl4", out, dir.path), "");
    empty_directory(dir.path);
    EXPECT_NE(check_walk(a.data, "a.fl4", out, dir.path), "");
}

TEST(Sweep, EveryPrefixOfTheArchive) {
    const sweep_archive a = make_sweep_archive();
    scratch_dir dir;
    failures f;
    for (std::size_t n = 0; n <= a.data.size(); ++n) {
        const bytes prefix(a.data.begin(), a.data.begin() + static_cast<std::ptrdiff_t>(n));
        f.add("prefix of " + std::to_string(n) + " bytes", walk_and_check(dir, prefix));
    }
    EXPECT_EQ(f.count, 0);
}

TEST(Sweep, EverySingleByteChangeInHeadersAndDirectory) {
    const sweep_archive a = make_sweep_archive();
    scratch_dir dir;
    failures f;
    int runs = 0;
    for (const region& r : a.regions) {
        for (std::size_t i = r.begin; i < r.end; ++i) {
            const std::uint8_t old = a.data[i];
            const std::uint8_t changed[] = {0x00, 0xFF, static_cast<std::uint8_t>(old + 1),
                                            static_cast<std::uint8_t>(old - 1)};
            for (std::uint8_t value : changed) {
                if (value == old) {
                    continue;
                }
                bytes damaged = a.data;
                damaged[i] = value;
                ++runs;
                f.add(std::string(r.what) + ", byte " + std::to_string(i) + " set to " +
                          std::to_string(value),
                      walk_and_check(dir, damaged));
            }
        }
    }
    EXPECT_EQ(f.count, 0);
    EXPECT_GT(runs, 4 * 28);
}

// decode_entry against the plain model: the same verdict, the same samples,
// and no buffer left behind on a refusal.
std::string check_decode(const bytes& sound) {
    sound_entry e{};
    e.input = sound.data();
    e.input_size = static_cast<std::uint32_t>(sound.size());
    const bool decoded = decode_entry(&e);
    const std::optional<model_samples> expected = model_decode(sound.data(), sound.size());
    std::string problem;
    if (decoded != expected.has_value()) {
        problem = decoded ? "accepted, the model refuses" : "refused, the model accepts";
    } else if (!decoded && (e.pcm != nullptr || e.pcm_size != 0)) {
        problem = "refused but left a sample buffer";
    } else if (decoded && (e.pcm_size != 2 * expected->size() ||
                           (e.pcm_size != 0 && std::memcmp(e.pcm, expected->data(), e.pcm_size)))) {
        problem = "samples differ from the model's";
    }
    if (decoded) {
        release_pcm(&e);
    }
    return problem;
}

TEST(Sweep, EveryPrefixAndSingleByteChangeOfEachSound) {
    const sweep_archive a = make_sweep_archive();
    failures f;
    for (std::size_t s = 0; s < a.sounds.size(); ++s) {
        const bytes& sound = a.sounds[s];
        const std::string which = "sound " + std::to_string(s);
        f.add(which, check_decode(sound));
        for (std::size_t n = 0; n < sound.size(); ++n) {
            f.add(
                which + " cut to " + std::to_string(n) + " bytes",
                check_decode(bytes(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(n))));
        }
        for (std::size_t i = 0; i < sound.size(); ++i) {
            for (std::uint8_t value :
                 {std::uint8_t{0x00}, std::uint8_t{0xFF}, static_cast<std::uint8_t>(sound[i] + 1),
                  static_cast<std::uint8_t>(sound[i] - 1)}) {
                bytes damaged = sound;
                damaged[i] = value;
                f.add(which + ", byte " + std::to_string(i) + " set to " + std::to_string(value),
                      check_decode(damaged));
            }
        }
    }
    EXPECT_EQ(f.count, 0);
}

}  // namespace
}  // namespace tavrel
