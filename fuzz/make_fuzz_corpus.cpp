// Writes the fuzzers' seed corpus: valid sounds of both formats (encoded
// tones and hand-made streams that use every kind of run and block) into
// OUT/decode_entry, valid archives holding them into OUT/walk, and WAV files
// of every form tavrel-pack reads (and a few it refuses) into OUT/wav_reader,
// PCM for the encoders' round trip into OUT/round_trip; the same archives
// after a byte of options into OUT/walk_file and OUT/pack; archives with a
// WAV file and input names into OUT/putback; the archives after the failure
// and repeat bytes into OUT/faults; names of every kind into OUT/names; plans
// of jobs into OUT/job_window; rows of an archive's saves into OUT/saves.
//   make_fuzz_corpus OUT
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fl4_writer.h"
#include "tone.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel::testkit;

std::vector<bytes> sounds() {
    std::vector<bytes> s;
    // Real tones, kept short so the fuzzer's mutations stay cheap.
    s.push_back(encode_wv3(make_tone(200, 1, 22050, 440), 1, 22050));
    s.push_back(encode_wv3(make_tone(70, 2, 44100, 330), 2, 44100));
    s.push_back(encode_wv5a(make_tone(60, 1, 11025, 220), 1, 11025));
    s.push_back(encode_wv5a(make_tone(40, 2, 44100, 660), 2, 44100));
    s.push_back(encode_wv5a(std::vector<std::int16_t>(300, 0), 1, 22050));

    // WV3.0: no blocks; one block of silence; the loudest filter and shift;
    // a block that begins inside the header (data_offset 0, the whole entry).
    s.push_back(wv3_entry(1, 2, 22050, {}));
    s.push_back(wv3_entry(2, 4, 44100, bytes(72, 0)));
    bytes loud(72, 0x77);
    loud[0] = loud[1] = 0x7F;
    s.push_back(wv3_entry(1, 2, 8000, loud));
    bytes self(72, 0);
    const bytes head = wv3_entry(1, 2, 22050, {}, 0, 1);
    std::copy(head.begin(), head.end(), self.begin());
    s.push_back(self);

    // WV5A: every run code, both channel modes, no runs.
    s.push_back(wv5a_entry(1, 22050, 3, 1, {0x00, 0x03, 0x01, 0x02, 0x03}));
    const bytes run1(257, 0x01);  // run code 1, then 256 delta indices of 1
    s.push_back(wv5a_entry(1, 22050, 256, 1, run1));
    s.push_back(wv5a_entry(1, 22050, 2, 1, {0x02, 0x03}));
    s.push_back(wv5a_entry(1, 22050, 65535, 1, {0x03, 0xFF, 0xFF, 0x01}));
    s.push_back(
        wv5a_entry(2, 44100, 3, 3, {0x00, 0x03, 0x01, 0x02, 0x03, 0x02, 0x0A, 0x00, 0x00, 0x82}));
    s.push_back(wv5a_entry(3, 22050, 2, 1, {0x06, 0x01}));
    s.push_back(wv5a_entry(0, 22050, 0, 0, {}));
    s.push_back(wv5a_entry(2, 44100, 0, -1, {}));
    return s;
}

// Short WAV files: every sample form, plain and extensible, mono and stereo,
// with other chunks (one of odd size) around the ones that matter.
std::vector<bytes> wav_files() {
    std::vector<bytes> w;
    const wav_layout layouts[] = {
        {1, 1, 8000, 8, false},   {1, 2, 22050, 16, false}, {1, 1, 44100, 24, false},
        {1, 2, 48000, 32, false}, {3, 1, 44100, 32, false}, {1, 2, 44100, 24, true},
        {3, 2, 96000, 32, true},
    };
    for (const wav_layout& l : layouts) {
        bytes data;
        for (int i = 0; i < 24 * l.channels * (l.bits / 8); ++i) {
            data.push_back(static_cast<std::uint8_t>(i * 37));
        }
        w.push_back(riff_wave({{"LIST", bytes(5, 'i')}, fmt_chunk(l), {"data", data}}));
    }
    w.push_back(wav_file(make_tone(40, 2, 44100, 440), 2, 44100));
    // As found: a streaming writer's sizes, a recording cut off mid-frame,
    // a tag after the RIFF end.
    bytes streamed = wav_file(make_tone(30, 1, 22050, 440), 1, 22050);
    for (const std::size_t at : {4, 40}) {
        std::fill(streamed.begin() + at, streamed.begin() + at + 4, 0xFF);
    }
    w.push_back(streamed);
    bytes cut = wav_file(make_tone(30, 2, 22050, 440), 2, 22050);
    cut.resize(cut.size() - 5);
    w.push_back(cut);
    bytes tagged = wav_file(make_tone(30, 1, 22050, 440), 1, 22050);
    append(tagged, bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0});
    w.push_back(tagged);
    // Refused: no data chunk, no fmt chunk, three channels, a fmt chunk too
    // short, data of less than one frame.
    const bytes frames(8, 0x40);
    w.push_back(riff_wave({fmt_chunk({})}));
    w.push_back(riff_wave({{"data", frames}}));
    w.push_back(riff_wave({fmt_chunk({1, 3, 22050, 16, false}), {"data", frames}}));
    w.push_back(riff_wave({{"fmt ", bytes(12, 1)}, {"data", frames}}));
    w.push_back(riff_wave({fmt_chunk({1, 2, 22050, 16, false}), {"data", bytes(3, 0)}}));
    return w;
}

// Round-trip inputs: a byte of channels (bit 0) and rate, then samples.
std::vector<bytes> round_trips() {
    const auto input = [](std::uint8_t head, const std::vector<std::int16_t>& pcm) {
        bytes b{head};
        for (const std::int16_t s : pcm) {
            b.push_back(static_cast<std::uint8_t>(s));
            b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
        }
        return b;
    };
    // Full-scale steps, where an encoder nearest the edge of the range could
    // make the decoder wrap.
    std::vector<std::int16_t> square;
    for (int i = 0; i < 300; ++i) {
        square.push_back(i % 20 < 10 ? 32767 : -32768);
    }
    // Bits 1-3 pick the rate: 8000, 11025, 16000, 22050, 32000, 44100, 48000,
    // 96000 Hz; with bit 7, 4000 Hz and 1000 Hz steps.
    std::vector<bytes> trips = {
        input(0, {}),
        input(6, make_tone(139, 1, 22050, 440)),      // one sample short of a block
        input(11, make_tone(70, 2, 44100, 330)),      // one stereo block
        input(10, make_tone(1000, 1, 44100, 1000)),   // past the beam search
        input(0, std::vector<std::int16_t>(141, 0)),  // one sample into a second block
        input(1, square),
        input(1, {32767, -32768, -32768, 32767, 0, 1}),
        input(0x80 | 73, make_tone(70, 2, 40000, 330)),
    };
    const std::uint32_t rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
    for (std::uint8_t i = 0; i < 8; ++i) {
        trips.push_back(input(static_cast<std::uint8_t>(2 * i + (i & 1)),
                              make_tone(200, 1 + (i & 1), rates[i], 440)));
    }
    return trips;
}

bool put(const fs::path& file, const bytes& data) {
    return write_file_or_tell("make_fuzz_corpus", file.string(), data);
}

// An archive for the walk, and for the targets that read a byte of options
// before it: the walk from a file plainly, with its WV3.0 entries grown across
// one and four stretches of samples, in UTF-8 and on a terminal; the rebuild into another
// file and in place, with every kind of input path.
bool put_archive(const fs::path& out, const std::string& name, const bytes& archive) {
    bool ok = put(out / "walk" / name, archive);
    for (const std::uint8_t how : {0x00, 0x01, 0x0F, 0x10, 0x20, 0x40}) {
        bytes with = {how};
        append(with, archive);
        ok = put(out / "walk_file" / (name + "-" + std::to_string(how)), with) && ok;
    }
    // A third walk with each thing under the first file's name.
    for (std::uint8_t what = 0; what < 7; ++what) {
        bytes with = {0x80, what};
        append(with, archive);
        ok = put(out / "walk_file" / (name + "-over-" + std::to_string(what)), with) && ok;
    }
    // tavrel-pack: a byte of form and flags, a byte of what stands under OUT
    // and of --jobs, then the game's archive.
    const std::uint8_t packs[][2] = {{0x00, 0x00}, {0x01, 0x00}, {0x0E, 0x00}, {0x13, 0x00},
                                     {0x05, 0x01}, {0x01, 0x21}, {0x05, 0x46}, {0x00, 0x3B},
                                     {0x05, 0x08}, {0x45, 0x00}, {0x21, 0x00}, {0x05, 0x0E},
                                     {0x02, 0x0F}};
    for (const auto& [how, state] : packs) {
        bytes with = {how, state};
        append(with, archive);
        ok = put(out / "pack" / (name + "-" + std::to_string(how) + "-" + std::to_string(state)),
                 with) &&
             ok;
    }
    // Each kind of run with no failure, a read, a write, a buffer failing
    // early, the first record repeated 400 times, shifted and numbered, and
    // the archive read from a file cut short.
    // The k-th read past the layout's (7 for 4 records) falls in the copies.
    const std::uint8_t faults[][6] = {
        {0, 0, 0, 0, 0, 0},   {0, 3, 0, 0, 0, 0},    {0, 8, 0, 0, 0, 0},        {0, 25, 0, 0, 0, 0},
        {4, 2, 0, 0, 0, 0},   {1, 5, 0, 0, 0, 0},    {1, 9, 0, 0, 0, 0},        {5, 2, 0, 0, 0, 0},
        {2, 7, 0, 0, 0, 0},   {2, 9, 0, 0, 0, 0},    {6, 9, 0, 0, 0, 0},        {11, 1, 0, 0, 0, 0},
        {11, 2, 0, 0, 0, 0},  {1, 0, 0, 1, 0, 3},    {0, 0, 0, 1, 0, 1},        {2, 0, 0, 1, 0, 0},
        {12, 40, 0, 0, 0, 0}, {13, 200, 0, 0, 0, 0}, {14, 0xB8, 0x0B, 0, 0, 0}, {7, 1, 0, 0, 0, 0},
        {7, 3, 0, 0, 0, 0},
    };
    for (std::size_t i = 0; i < std::size(faults); ++i) {
        bytes with(faults[i], faults[i] + 6);
        append(with, archive);
        ok = put(out / "faults" / (name + "-" + std::to_string(i)), with) && ok;
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_corpus OUT\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "decode_entry");
    fs::create_directories(out / "walk");
    fs::create_directories(out / "wav_reader");
    fs::create_directories(out / "round_trip");
    fs::create_directories(out / "walk_file");
    fs::create_directories(out / "pack");
    fs::create_directories(out / "putback");
    fs::create_directories(out / "faults");
    fs::create_directories(out / "names");
    fs::create_directories(out / "job_window");
    fs::create_directories(out / "saves");
    const std::vector<bytes> all = sounds();
    bool ok = true;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].empty()) {
            std::fprintf(stderr, "sound %zu is empty: is the test kit complete?\n", i);
            return 1;
        }
        ok = put(out / "decode_entry" / ("sound-" + std::to_string(i)), all[i]) && ok;
    }

    const std::vector<bytes> wavs = wav_files();
    for (std::size_t i = 0; i < wavs.size(); ++i) {
        ok = put(out / "wav_reader" / ("wav-" + std::to_string(i)), wavs[i]) && ok;
    }

    // New archives from each WAV file, in both formats, with what may stand
    // under OUT: nothing, a file (forced), a folder, a FIFO, a link to a
    // file (forced), a dangling link, a full disk; several jobs.
    const std::uint8_t news[][2] = {{0x82, 0x00}, {0x87, 0x00}, {0x86, 0x01}, {0x82, 0x04},
                                    {0x83, 0x05}, {0x86, 0x06}, {0x82, 0x07}, {0x82, 0x0A},
                                    {0xA2, 0x40}, {0xA3, 0x20}, {0xC2, 0x00}, {0x8E, 0x09}};
    for (std::size_t i = 0; i < wavs.size(); ++i) {
        const auto& [how, state] = news[i % std::size(news)];
        bytes seed = {how, state, static_cast<std::uint8_t>(wavs[i].size()),
                      static_cast<std::uint8_t>(wavs[i].size() >> 8)};
        append(seed, wavs[i]);
        ok = put(out / "pack" / ("new-" + std::to_string(i)), seed) && ok;
    }

    // tavrel-pack's arguments after OUT as given, zero bytes between them,
    // with a fixed game's archive (state 0xF_): right and wrong ones.
    const std::vector<std::vector<std::string>> arguments = {
        {"--from", "game.fl4", "a.wav", "b.wav"},
        {"--format", "wv5a", "a.wav", "b.wav"},
        {"--jobs", "0", "a.wav"},
        {"--jobs", "4294967297", "a.wav"},
        {"--jobs", "3", "--jobs", "2", "a.wav"},
        {"--from", "game.fl4", "--format", "wv3", "a.wav"},
        {"--best", "--force", "--", "--a.wav"},
        {"--bogus"},
        {""},
        {"--from"},
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        bytes seed = {0x01, 0xF0};
        for (const std::string& a : arguments[i]) {
            if (&a != &arguments[i].front()) {
                seed.push_back(0);
            }
            seed.insert(seed.end(), a.begin(), a.end());
        }
        ok = put(out / "pack" / ("arguments-" + std::to_string(i)), seed) && ok;
    }

    const std::vector<bytes> trips = round_trips();
    for (std::size_t i = 0; i < trips.size(); ++i) {
        ok = put(out / "round_trip" / ("pcm-" + std::to_string(i)), trips[i]) && ok;
    }

    // Archives: a few sounds each, with names that exercise output naming
    // (several dots, Shift_JIS bytes, none, subdirectories, escapes, length).
    const std::vector<std::string> names = {"opening.theme.wv3",
                                            "\x83\x5C\x95\x5C.bgm",
                                            "plain",
                                            "",
                                            "ends.with.dot.",
                                            "sub/inner.x",
                                            "../escape.x",
                                            "/absolute.x",
                                            std::string(255, 'n'),
                                            std::string(251, 'd') + ".abc",
                                            std::string("zero\0byte.x", 11)};
    std::size_t n = 0;
    for (std::size_t first = 0; first < all.size(); first += 3) {
        std::vector<fl4_file> files;
        for (std::size_t i = first; i < all.size() && i < first + 3; ++i) {
            files.push_back({names[(n + i) % names.size()], all[i]});
        }
        files.push_back({"broken.bin", {'W', 'V', '5', 'A'}});
        const auto data_base = static_cast<std::uint16_t>(n % 2 == 0 ? 28 : 0);
        ok = put_archive(out, "archive-" + std::to_string(n++), make_fl4(files, data_base)) && ok;
    }
    // One archive holds every sound under every name.
    std::vector<fl4_file> everything;
    for (std::size_t i = 0; i < all.size(); ++i) {
        everything.push_back({names[i % names.size()], all[i]});
    }
    ok = put_archive(out, "archive-all", make_fl4(everything)) && ok;

    // Putting back: an archive, a WAV file and input names, each size first.
    const auto with_size = [](bytes& to, const bytes& piece) {
        const auto n = static_cast<std::uint32_t>(piece.size());
        to.insert(to.end(),
                  {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)});
        to.insert(to.end(), piece.begin(), piece.end());
    };
    const std::string inputs = "opening.theme.wav\nsub/inner.wav\nplain.wav\nelse/plain.wav";
    for (std::size_t i = 0; i < 4; ++i) {
        std::vector<fl4_file> files;
        for (std::size_t k = i; k < all.size() && files.size() < 3; k += 4) {
            files.push_back({names[(i + k) % 6], all[k]});
        }
        files.push_back({"sub/plain.wv3", all[i]});
        bytes seed;
        with_size(seed, make_fl4(files));
        with_size(seed, wavs[i % wavs.size()]);
        seed.insert(seed.end(), inputs.begin(), inputs.end());
        ok = put(out / "putback" / ("putback-" + std::to_string(i)), seed) && ok;
    }
    // Names: a byte (bit 0 code page 932, bit 1 a UTF-8 terminal), then the
    // name: separators of both kinds, a 0x5C that is a character's second
    // byte, devices, drives, a UNC path, controls, half-width katakana, UTF-8.
    const std::vector<std::string> saved = {"sub/inner.wav",
                                            "sub\\inner.wav",
                                            "\x95\x5C.wav",
                                            "\x83\x5C\x95\x5C/x.wav",
                                            "\xFC\x5C.wav",
                                            "aux.wav",
                                            "CON .txt.wav",
                                            "com1.wav",
                                            "lpt9",
                                            "CONIN$ ..",
                                            "a/NUL.wav",
                                            "C:x.wav",
                                            "\\\\srv\\share\\x.wav",
                                            "../up.wav",
                                            "a/../b.wav",
                                            "/abs.wav",
                                            "bell\x07.wav",
                                            "\xB1\xB2\xB3.wav",
                                            "\xE3\x81\x82.wav",
                                            "\xC2\x85x",
                                            std::string(256, 'n') + ".wav",
                                            std::string(255, 'n')};
    for (std::size_t i = 0; i < saved.size(); ++i) {
        for (const std::uint8_t how : {0, 1, 2}) {
            bytes seed{how};
            seed.insert(seed.end(), saved[i].begin(), saved[i].end());
            ok = put(out / "names" / ("name-" + std::to_string(i) + "-" + std::to_string(how)),
                     seed) &&
                 ok;
        }
    }
    // Job windows: workers, budget / 16, then a weight and a fate per job
    // (0 succeeds, 2 fails, 3 throws; the rest a little work first).
    const std::vector<bytes> windows = {
        {0, 0, 1, 0, 1, 0, 1, 2, 1, 0},
        {4, 255, 9, 4, 9, 8, 9, 0, 9, 0},
        {4, 1, 200, 0, 200, 4, 10, 0, 10, 0},
        {2, 16, 8, 40, 8, 3, 8, 0, 8, 0},
        {7, 100, 1, 0, 1, 0, 1, 0, 1, 0, 1, 2, 1, 0, 1, 0, 1, 0},
        {1, 0, 5, 0, 5, 3},
    };
    for (std::size_t i = 0; i < windows.size(); ++i) {
        ok = put(out / "job_window" / ("window-" + std::to_string(i)), windows[i]) && ok;
    }
    // Saves: rows of a result byte (0 written; 8: not a UTF-8 locale) and an
    // entry's name: one file twice, in two spellings and two cases, names
    // Windows refuses or takes for one, a row not written.
    const std::vector<std::string> plans = {
        std::string("\0a.wav\n\0./a.wav\n\0A.WAV\n\x01"
                    "b.wav\n\0b.wav",
                    36),
        std::string("\0con.wav\n\0con_.wav\n\0a?.wav\n\0a_.wav\n\0a_ (2).wav", 46),
        std::string("\x08\x95\x5C.wav\n\x08\x83\x5C.wav\n\0sub//x.wav\n\0sub/x.wav", 38),
        std::string("\0end.\n\0end_\n\0../up.wav\n\0dots..wav", 33),
    };
    for (std::size_t i = 0; i < plans.size(); ++i) {
        ok = put(out / "saves" / ("plan-" + std::to_string(i)),
                 bytes(plans[i].begin(), plans[i].end())) &&
             ok;
    }
    std::string long_names;
    for (int i = 0; i < 12; ++i) {
        long_names += '\0' + std::string(251, 'n') + ".wv3\n";
    }
    ok = put(out / "saves" / "plan-long", bytes(long_names.begin(), long_names.end())) && ok;
    return ok ? 0 : 1;
}
