// Writes what `make sample` turns into its sample archive:
//   DIR/base.fl4  an archive of short silent sounds in both formats, mono and
//                 stereo, with names that have several dots and Shift_JIS
//                 bytes, and one entry that is no sound at all;
//   DIR/tune/     the synthesised tune as WAV files named as tavrel extracts
//                 those sounds in the user's locale (UTF-8 names where it is
//                 UTF-8), for tavrel-pack --from to put in their place.
//
//   make_sample DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fl4_writer.h"
#include "names/names.h"
#include "platform/platform.h"
#include "tune.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

using namespace tavrel::testkit;

namespace {

struct piece {
    std::string entry;  // the entry's name in base.fl4
    bool wv5a;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    double seconds;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    const std::vector<piece> pieces = {
        {"title.theme.wv3", false, 1, 22050, 4},
        // 戦闘.ver2 ("battle")
        {"\x90\xED\x93\xAC.ver2.wv3", false, 2, 44100, 4},
        // 町のテーマ ("town theme")
        {"\x92\xAC\x82\xCC\x83"
         "e\x81[\x83}.wv5",
         true, 1, 22050, 4},
        {"ending.final.mix.wv5", true, 2, 44100, 4},
    };
    const bool utf8 = tavrel::platform::locale_is_utf8();
    std::error_code ec;
    std::filesystem::create_directories(dir / "tune", ec);
    std::vector<fl4_file> files;
    for (const piece& p : pieces) {
        const std::vector<std::int16_t> silence(std::size_t{70} * p.channels, 0);
        files.push_back({p.entry, p.wv5a ? encode_wv5a(silence, p.channels, p.sample_rate)
                                         : encode_wv3(silence, p.channels, p.sample_rate)});
        const auto frames = static_cast<std::uint32_t>(p.seconds * p.sample_rate);
        const std::string wav =
            (dir / "tune").string() + "/" + tavrel::names::output_name(p.entry, utf8).c_str();
        if (!write_file_or_tell("make_sample", wav,
                                wav_file(make_tune(frames, p.channels, p.sample_rate), p.channels,
                                         p.sample_rate))) {
            return 1;
        }
    }
    const std::string notes = "This entry is text, not a sound.\n";
    files.push_back({"readme.txt", bytes(notes.begin(), notes.end())});
    return write_file_or_tell("make_sample", (dir / "base.fl4").string(), make_fl4(files)) ? 0 : 1;
}
