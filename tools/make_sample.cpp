// Writes a small FL4.0 sample archive: tones in both sound formats, mono and
// stereo, names with several dots and Shift_JIS bytes, and one entry that is
// no sound at all.
//
//   make_sample OUTPUT.fl4
#include <cstdio>
#include <string>
#include <vector>

#include "fl4_writer.h"
#include "tone.h"
#include "wv3_encoder.h"
#include "wv5a_encoder.h"

using namespace tavrel::testkit;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.fl4\n");
        return 2;
    }
    const std::string notes = "This entry is text, not a sound.\n";
    const std::vector<fl4_file> files = {
        {"title.theme.wv3", encode_wv3(make_tone(22050 * 2, 1, 22050, 440.0), 1, 22050)},
        // 戦闘.ver2.wv3 ("battle")
        {"\x90\xED\x93\xAC.ver2.wv3", encode_wv3(make_tone(44100 * 2, 2, 44100, 293.66), 2, 44100)},
        // 町のテーマ.wv5 ("town theme")
        {"\x92\xAC\x82\xCC\x83"
         "e\x81[\x83}.wv5",
         encode_wv5a(make_tone(22050 * 2, 1, 22050, 523.25), 1, 22050)},
        {"ending.final.mix.wv5", encode_wv5a(make_tone(44100 * 2, 2, 44100, 261.63), 2, 44100)},
        {"readme.txt", bytes(notes.begin(), notes.end())},
    };
    if (!write_file(argv[1], make_fl4(files))) {
        std::fprintf(stderr, "make_sample: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
