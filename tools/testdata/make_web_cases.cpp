// Writes the archives that the page's tests compare with tavrel:
//   DIR/kit.fl4         both formats, mono and stereo, Japanese names, names
//                       with folders, two names that give one WAV file, an
//                       empty entry, one that is no sound, sounds no browser
//                       plays, a name outside the folder, control bytes
//   DIR/truncated.fl4   kit.fl4 cut inside its last directory record
//   DIR/not_fl4.fl4, DIR/short.fl4, DIR/no_files.fl4, DIR/bad_footer.fl4
//                       headers the tool refuses
//   DIR/outside.fl4     entries that lie past the end of the file
//   DIR/huge_wv5a.fl4   a WV5A header that asks for 4 GiB of samples
//   DIR/tune/           WAV files for tavrel-pack --from to put into kit.fl4
//
//   make_web_cases DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fl4_writer.h"
#include "tone.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

using namespace tavrel::testkit;

namespace {

bool write(const std::filesystem::path& path, const bytes& data) {
    return write_file_or_tell("make_web_cases", path.string(), data);
}

bytes tone_entry(bool wv5a, std::uint16_t channels, std::uint32_t rate, double hz) {
    const auto pcm = make_tone(rate / 4, channels, rate, hz);
    return wv5a ? encode_wv5a(pcm, channels, rate) : encode_wv3(pcm, channels, rate);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_web_cases DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir / "tune", ec);

    const std::string text = "not a sound\n";
    const std::vector<fl4_file> kit = {
        {"mono.wv3", tone_entry(false, 1, 22050, 440)},
        {"stereo.wv3", tone_entry(false, 2, 44100, 330)},
        {"mono.five.wv5", tone_entry(true, 1, 11025, 550)},
        {"stereo.wv5", tone_entry(true, 2, 32000, 220)},
        // 戦闘.ver2 ("battle"), 町のテーマ ("town theme"), in code page 932
        {"\x90\xED\x93\xAC.ver2.wv3", tone_entry(false, 2, 22050, 660)},
        {"\x92\xAC\x82\xCC\x83"
         "e\x81[\x83}.wv5",
         tone_entry(true, 1, 22050, 770)},
        // ソ ends in 0x5C, a backslash when read as single bytes
        {"bgm/\x83\x5C\x83\x8D.wv3", tone_entry(false, 1, 16000, 880)},
        {"bgm/deep/no_dot", tone_entry(true, 2, 22050, 990)},
        {"twice.wv3", tone_entry(false, 1, 8000, 300)},
        {"twice.wv5", tone_entry(true, 1, 8000, 600)},
        {"empty.wv3", {}},
        // Sounds a browser cannot play that tavrel still writes: three
        // channels at 100 Hz, and no channels at all.
        {"odd.wv5", wv5a_entry(3, 100, 2, 1, {0x06, 0x01})},
        {"none.wv5", wv5a_entry(0, 22050, 5, 0, {})},
        {"readme.txt", bytes(text.begin(), text.end())},
        {"../up.wv3", tone_entry(false, 1, 8000, 350)},
        {"name\x01with\x1f"
         "controls.wv3",
         tone_entry(false, 1, 8000, 500)},
    };
    const bytes archive = make_fl4(kit);
    bool ok = write(dir / "kit.fl4", archive);
    ok = ok && write(dir / "truncated.fl4", bytes(archive.begin(), archive.end() - 5));

    bytes not_fl4 = make_fl4({kit[0]});
    not_fl4[4] = '1';
    ok = ok && write(dir / "not_fl4.fl4", not_fl4);
    ok = ok && write(dir / "short.fl4", bytes(archive.begin(), archive.begin() + 20));
    ok = ok && write(dir / "no_files.fl4", fl4_header(28, 3000, 28, 0));
    bytes bad_footer = fl4_header(28, 3071, 28, 1);
    bad_footer.resize(bad_footer.size() + 3072, 0);
    append(bad_footer, fl4_dir_record(0, 0, "x.wv3"));
    ok = ok && write(dir / "bad_footer.fl4", bad_footer);

    // Directory records whose entries start or end past the file's end,
    // between two entries that decode.
    bytes outside = fl4_header(28, 3072, 28 + 2 * 1000, 4);
    const bytes good = tone_entry(false, 1, 8000, 400);
    bytes body(2000, 0);
    std::copy(good.begin(), good.end(), body.begin());
    append(outside, body);
    outside.resize(outside.size() + 3072, 0);
    append(outside, fl4_dir_record(0, static_cast<std::uint32_t>(good.size()), "first.wv3"));
    append(outside, fl4_dir_record(0x7FFFFFF0, 64, "far.wv3"));
    append(outside, fl4_dir_record(16, 0xFFFFFFF0, "huge.wv3"));
    append(outside, fl4_dir_record(0, static_cast<std::uint32_t>(good.size()), "last.wv3"));
    ok = ok && write(dir / "outside.fl4", outside);

    // 2 channels of 0x3FFFFFFF frames: 0xFFFFFFFC bytes of samples, one run.
    ok =
        ok &&
        write(dir / "huge_wv5a.fl4",
              make_fl4({{"huge.wv5", wv5a_entry(2, 22050, 0x3FFFFFFF, 1, {0x03, 0xFF, 0xFF, 0x01})},
                        {"after.wv3", good}}));

    // Replacements: a mono track for a stereo one (a warning) and one at
    // another rate.
    ok = ok && write(dir / "tune/stereo.wav", wav_file(make_tone(8000, 1, 44100, 500), 1, 44100));
    ok =
        ok && write(dir / "tune/mono.five.wav", wav_file(make_tone(4000, 1, 22050, 450), 1, 22050));
    ok = ok && write(dir / "tune/bad.wav", bytes{'R', 'I', 'F', 'F'});
    return ok ? 0 : 1;
}
