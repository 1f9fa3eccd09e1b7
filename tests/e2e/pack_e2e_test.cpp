// The built tavrel-pack, run as a child process in a fresh directory: every
// refusal with its message and exit status and nothing left behind, new
// archives of both formats read back by tavrel, and a game's archive rebuilt
// with some of its sounds replaced.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/platform.h"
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
using testkit::fl4_file;
using testkit::make_fl4;
using testkit::wav_file;

using file_list = std::vector<std::pair<std::string, bytes>>;

// A tool built for another machine runs under an emulator, with a C library
// that finds neither its locales nor its converters, and with an address
// space the emulator manages.
#ifdef TAVREL_EMULATED
constexpr bool emulated = true;
#else
// Chosen when compiling but tested at run time, so the skipped tests are still compiled in both
// builds. A test that needs a UTF-8 locale, an address-space limit or prompt signals checks this
// first and skips itself.
constexpr bool emulated = false;
#endif

// The whole help text as the tool prints it. The refusals with status 2 are compared with their
// message plus this string, byte for byte, so a change of one space in the tool's help needs the
// same change here.
const std::string usage =
    "usage: tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] [--jobs N] [FIT] IN.wav...\n"
    "       tavrel-pack OUT.fl4 --from GAME.fl4 [--best] [--force] [--jobs N] [FIT] IN.wav...\n"
    "       tavrel-pack --measure GAME.fl4 [IN.wav...]\n"
    "  The first form makes a new archive with one entry per input, in the\n"
    "  order given (WV3.0 unless --format wv5a). The second rebuilds GAME.fl4\n"
    "  (OUT may be GAME.fl4): each input replaces the sound entry whose file\n"
    "  tavrel extracts it from. Either replaces an existing OUT other than\n"
    "  GAME.fl4 only with --force. --best searches longer for a closer WV3.0\n"
    "  coding. --jobs N encodes on up to N processors (default: all the tool\n"
    "  may use). The third lists the loudness, true peak, rate, channels and\n"
    "  length of each sound of GAME.fl4 and of each input, and writes nothing.\n"
    "  FIT fits each input before it is encoded, in this order (match: as the\n"
    "  entry it replaces, with --from only):\n"
    "    --channels match|1|2   stereo mixed to mono, or mono copied to both\n"
    "    --rate match|HZ        converted to that rate (8000 to 192000)\n"
    "    --loudness match|L     one gain to the entry's integrated loudness, or\n"
    "                           to L LUFS (-70 < L < 0, such as -16)\n"
    "    --true-peak P          the most the gain lifts the true peak to, in dBTP\n"
    "                           (default -1; it applies only with --loudness)\n";

// The working directory is the scratch directory of the test, so the tests pass short relative
// names and find the same short names in the messages. Without limits given, the child runs under
// default ones.
run_result pack(const std::vector<std::string>& args, const fs::path& cwd,
                const child_limits& limits = {}) {
    return run_program(TAVREL_PACK_EXE, args, cwd, limits);
}

// Makes the folders above the file first, so a test can name sub/tone.wav straight away. A failed
// ASSERT here returns from this helper only: the failure is recorded, but the calling test goes on
// to its next line.
void put(const fs::path& file, const bytes& data) {
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(testkit::write_file(file.string(), data));
}

// An archive read back by the test's own reading of the format.
struct archive_view {
    // Kept whole, besides the fields parsed from it, so that tests can compare the bytes no field
    // covers: 6 and 7, and 22 to 27.
    bytes header;  // 28 bytes
    // Entry offsets count from here, not from the start of the file. It may be below the header's
    // 28 bytes: with 16, a first entry at byte 28 has offset 12.
    std::uint16_t data_base = 0;
    // Only reported. The reading below takes the footer as 3072 bytes whatever this says, as a
    // game's archive may hold a larger value.
    std::uint32_t footer_size = 0;
    std::uint32_t footer_offset = 0;
    bytes footer;
    struct entry {
        // As stored, relative to data_base.
        std::uint32_t offset;
        // Built from a counted length, so it may hold zero bytes and bytes of any encoding.
        std::string name;
        bytes data;
    };
    // In directory order, which the tests rely on when they compare entry i before and after a
    // rebuild.
    std::vector<entry> entries;
    bool exact = false;  // the directory ends at the file's last byte
};

// Takes the 28-byte header apart (data_base at 8, footer size at 10, footer offset at 14, entry
// count at 18), copies the footer, then walks the directory behind it. It is meant for archives
// whose entries lie inside the file, since it copies out the data of each one. The test with an
// entry outside the file reads that record by hand instead.
archive_view view(const bytes& a) {
    archive_view v;
    EXPECT_GE(a.size(), 28u + 3072u);
    // The check is made twice because ASSERT cannot be used in a function that returns a value:
    // EXPECT records the failure, and this returns an empty view. 28 + 3072 = 3100 bytes is the
    // least that holds a header and a footer.
    if (a.size() < 28 + 3072) {
        return v;
    }
    v.header.assign(a.begin(), a.begin() + 28);
    v.data_base = read_u16le(&a[8]);
    v.footer_size = read_u32le(&a[10]);
    v.footer_offset = read_u32le(&a[14]);
    const std::uint32_t count = read_u32le(&a[18]);
    v.footer.assign(a.begin() + v.footer_offset, a.begin() + v.footer_offset + 3072);
    // The directory starts right behind the 3072 footer bytes, not behind footer_size bytes. A
    // rebuilt archive that says 5000 is still read properly this way.
    std::size_t at = v.footer_offset + 3072;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t offset = read_u32le(&a[at]);
        const std::uint32_t size = read_u32le(&a[at + 4]);
        // One byte holds the length, hence the limit of 255 bytes on entry names. A record is
        // offset (4), size (4), length (1) and the name: readme.txt takes 9 + 10 = 19 bytes.
        const std::size_t name_length = a[at + 8];
        archive_view::entry e{
            offset, std::string(a.begin() + at + 9, a.begin() + at + 9 + name_length), {}};
        // The offset is relative, so data_base is added for both ends of the range.
        e.data.assign(a.begin() + v.data_base + offset, a.begin() + v.data_base + offset + size);
        v.entries.push_back(e);
        at += 9 + name_length;
    }
    // True when the last record ends where the file ends, which shows that nothing was appended
    // and no record was cut.
    v.exact = at == a.size();
    return v;
}

// Signal over error in dB between two WAV files' 16-bit samples, over the
// first one's length.
double snr_db(const bytes& original_wav, const bytes& decoded_wav) {
    double signal = 0;
    double noise = 0;
    // The samples start at byte 44, behind the plain header of both files. The loop stops at the
    // shorter file, so padding that a decoder adds at the end does not count as error.
    for (std::size_t i = 44; i + 1 < original_wav.size() && i + 1 < decoded_wav.size(); i += 2) {
        // Joins two little-endian bytes in int, then narrows to get the sign back: FF FF gives
        // 65535, which becomes -1.
        const double x = static_cast<std::int16_t>(original_wav[i] | original_wav[i + 1] << 8);
        const double y = static_cast<std::int16_t>(decoded_wav[i] | decoded_wav[i + 1] << 8);
        signal += x * x;
        noise += (x - y) * (x - y);
    }
    // Ten times the logarithm because these are energies, not amplitudes. The 47 dB asked for
    // below means an error energy of about 1/50,000 of the signal's. Identical samples give a
    // noise of zero and thus infinity, which passes any minimum.
    return 10 * std::log10(signal / noise);
}

// The length is cut down to whole frames: 1.5 s at 11025 Hz is 16537.5, so 16537. The same
// arguments give the test the WAV it feeds in and the original it later compares with.
bytes tune_wav(double seconds, std::uint16_t channels, std::uint32_t rate) {
    return wav_file(testkit::make_tune(static_cast<std::uint32_t>(seconds * rate), channels, rate),
                    channels, rate);
}

// ---------------------------------------------------------------------------
// Refusals

struct refusal_case {
    // Shown when a check fails, to tell which case it was. It need not be unique.
    const char* what;
    // What follows the program name. File names are relative to the directory that the refusal
    // test fills.
    std::vector<std::string> args;
    std::string err;  // standard error, exactly
    // 2 for a mistake in the command line, where the usage text follows the message; 1 when the
    // command line was understood but a file or name stopped the run.
    int status;
};

// The smallest game the tests need: one sound that can be replaced, tone.wv3, and one entry that
// is no sound, readme.txt. The order matters, as the in-place test expects entry 0 to change and
// entry 1 to stay.
bytes small_game() {
    // 140 samples are one full WV3.0 block, so the sound entry is as short as it can be without
    // padding.
    const std::vector<std::int16_t> quiet(140, 100);
    return make_fl4(
        {{"tone.wv3", testkit::encode_wv3(quiet, 1, 22050)}, {"readme.txt", bytes{'h', 'i'}}});
}

// A small game with one 32-bit field overwritten and the rest intact, so that a refusal can only
// come from that field. The offsets used are 10 for the footer size, 14 for the footer offset and
// 18 for the entry count.
bytes game_with(std::size_t at, std::uint32_t value) {
    bytes g = small_game();
    write_u32le(&g[at], value);
    return g;
}

// The cases run in one shared directory, which works because a refusal must leave it as it was.
// Several also fix the order of the tool's checks: other.wav and the overlong name do not exist in
// that directory, yet the message is about the match or the entry name, so these are checked
// before the input is opened.
std::vector<refusal_case> refusal_cases() {
    const std::string p = "tavrel-pack: ";
    // 252 bytes and the four of .wv3 make 256, one more than the length byte of a directory record
    // can hold. The test of the 255-byte name covers the other side of the limit.
    const std::string long_stem(252, 'n');
    return {
        {"no arguments", {}, p + "the output archive comes first\n" + usage, 2},
        {"an option first",
         {"--best", "out.fl4", "tone.wav"},
         p + "the output archive comes first\n" + usage,
         2},
        {"no inputs", {"out.fl4"}, p + "no input WAV files\n" + usage, 2},
        {"no inputs after options",
         {"out.fl4", "--best", "--format", "wv5a"},
         p + "no input WAV files\n" + usage,
         2},
        {"format without value",
         {"out.fl4", "tone.wav", "--format"},
         p + "--format needs a value\n" + usage,
         2},
        {"unknown format",
         {"out.fl4", "--format", "mp3", "tone.wav"},
         p + "unknown format mp3 (wv3 or wv5a)\n" + usage,
         2},
        {"unknown option",
         {"out.fl4", "--quiet", "tone.wav"},
         p + "unknown option --quiet\n" + usage,
         2},
        {"format twice",
         {"out.fl4", "--format", "wv3", "--format", "wv3", "tone.wav"},
         p + "--format given twice\n" + usage,
         2},
        {"from twice",
         {"out.fl4", "--from", "game.fl4", "--from", "game.fl4", "tone.wav"},
         p + "--from given twice\n" + usage,
         2},
        {"from with format",
         {"out.fl4", "--from", "game.fl4", "--format", "wv5a", "tone.wav"},
         p + "--format and --from do not go together: a rebuilt entry keeps its format\n" + usage,
         2},
        // The fit's options: each value checked before anything is read.
        {"loudness above 0",
         {"out.fl4", "--loudness", "5", "tone.wav"},
         p +
             "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
             "not 5\n" +
             usage,
         2},
        {"loudness at 0",
         {"out.fl4", "--loudness", "0", "tone.wav"},
         p +
             "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
             "not 0\n" +
             usage,
         2},
        {"loudness at the gate",
         {"out.fl4", "--loudness", "-70", "tone.wav"},
         p +
             "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
             "not -70\n" +
             usage,
         2},
        {"loudness as a word",
         {"out.fl4", "--loudness", "loud", "tone.wav"},
         p +
             "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
             "not loud\n" +
             usage,
         2},
        {"loudness with an exponent",
         {"out.fl4", "--loudness", "-1e1", "tone.wav"},
         p +
             "--loudness takes match or a level in LUFS above -70 and below 0 (such as -16), "
             "not -1e1\n" +
             usage,
         2},
        {"loudness without a value",
         {"out.fl4", "tone.wav", "--loudness"},
         p + "--loudness needs a value\n" + usage,
         2},
        {"loudness twice",
         {"out.fl4", "--loudness", "-16", "--loudness", "-16", "tone.wav"},
         p + "--loudness given twice\n" + usage,
         2},
        {"loudness match without a game",
         {"out.fl4", "--loudness", "match", "tone.wav"},
         p +
             "--loudness match takes the value of the entry each input replaces: it needs "
             "--from\n" +
             usage,
         2},
        {"true peak above full scale",
         {"out.fl4", "--loudness", "-16", "--true-peak", "0.5", "tone.wav"},
         p +
             "--true-peak takes a ceiling in dBTP above -70 and at most 0 (such as -1), not "
             "0.5\n" +
             usage,
         2},
        {"true peak without loudness",
         {"out.fl4", "--true-peak", "-2", "tone.wav"},
         p + "--true-peak is the ceiling of the gain --loudness gives: it needs --loudness\n" +
             usage,
         2},
        {"true peak twice",
         {"out.fl4", "--loudness", "-16", "--true-peak", "-2", "--true-peak", "-2", "tone.wav"},
         p + "--true-peak given twice\n" + usage,
         2},
        {"rate 0",
         {"out.fl4", "--rate", "0", "tone.wav"},
         p + "--rate takes match or a rate from 8000 to 192000 Hz, not 0\n" + usage,
         2},
        {"rate below the range",
         {"out.fl4", "--rate", "7999", "tone.wav"},
         p + "--rate takes match or a rate from 8000 to 192000 Hz, not 7999\n" + usage,
         2},
        {"rate above the range",
         {"out.fl4", "--rate", "192001", "tone.wav"},
         p + "--rate takes match or a rate from 8000 to 192000 Hz, not 192001\n" + usage,
         2},
        {"rate with a point",
         {"out.fl4", "--rate", "22050.5", "tone.wav"},
         p + "--rate takes match or a rate from 8000 to 192000 Hz, not 22050.5\n" + usage,
         2},
        {"rate match without a game",
         {"out.fl4", "--rate", "match", "tone.wav"},
         p + "--rate match takes the value of the entry each input replaces: it needs --from\n" +
             usage,
         2},
        {"rate twice",
         {"out.fl4", "--from", "game.fl4", "--rate", "match", "--rate", "8000", "tone.wav"},
         p + "--rate given twice\n" + usage,
         2},
        {"three channels",
         {"out.fl4", "--channels", "3", "tone.wav"},
         p + "--channels takes match, 1 or 2, not 3\n" + usage,
         2},
        {"channels match without a game",
         {"out.fl4", "--channels", "match", "tone.wav"},
         p +
             "--channels match takes the value of the entry each input replaces: it needs "
             "--from\n" +
             usage,
         2},
        {"channels twice",
         {"out.fl4", "--channels", "1", "--channels", "2", "tone.wav"},
         p + "--channels given twice\n" + usage,
         2},
        {"measure without a game",
         {"--measure"},
         p + "--measure needs the game's archive\n" + usage,
         2},
        {"measure with an option",
         {"--measure", "game.fl4", "--rate", "8000"},
         p + "--measure takes GAME.fl4 and WAV files, no options\n" + usage,
         2},
        {"measure of no archive",
         {"--measure", "old.fl4"},
         p + "old.fl4: not an FL4.0 archive\n",
         1},
        {"missing input",
         {"out.fl4", "missing.wav"},
         p + "missing.wav: cannot open: not a readable file\n",
         1},
        {"a control byte in a name",
         {"out.fl4", "line\nfeed\x1b[2J.wav"},
         p + "line?feed?[2J.wav: cannot open: not a readable file\n",
         1},
        {"a directory as input",
         {"out.fl4", "sub"},
         p + "sub: cannot open: not a readable file\n",
         1},
        {"not a WAV", {"out.fl4", "text.wav"}, p + "text.wav: not a RIFF/WAVE file\n", 1},
        {"compressed",
         {"out.fl4", "adpcm.wav"},
         p + "adpcm.wav: format tag 0x0002 is not PCM or float (compressed formats are not read)\n",
         1},
        {"three channels",
         {"out.fl4", "three.wav"},
         p + "three.wav: 3 channels: only mono and stereo are read\n",
         1},
        {"no data", {"out.fl4", "nodata.wav"}, p + "nodata.wav: no data chunk\n", 1},
        {"cut short",
         {"out.fl4", "cut.wav"},
         p + "cut.wav: chunk \"fmt \" of 16 bytes runs past the end of the file\n",
         1},
        {"a bad input after a good one",
         {"out.fl4", "tone.wav", "text.wav"},
         p + "text.wav: not a RIFF/WAVE file\n",
         1},
        {"the older archive stays",
         {"old.fl4", "--force", "tone.wav", "text.wav"},
         p + "text.wav: not a RIFF/WAVE file\n",
         1},
        {"two inputs, one name",
         {"out.fl4", "tone.wav", "sub/tone.wav"},
         p + "sub/tone.wav: gives the entry name tone.wv3, as tone.wav does\n",
         1},
        {"same name, other extension",
         {"out.fl4", "--format", "wv5a", "tone.wav", "tone.wave"},
         p + "tone.wave: gives the entry name tone.wv5, as tone.wav does\n",
         1},
        {"a name too long",
         {"out.fl4", long_stem + ".wav"},
         p + long_stem + ".wav: the entry name " + long_stem + ".wv3 is longer than 255 bytes\n",
         1},
        // Slips that would put the archive over the user's work.
        {"OUT forgotten",
         {"tone.wav", "sub/tone.wav", "tone.wave"},
         p + "tone.wav: holds a WAV file; an archive never replaces one, nothing written\n",
         1},
        {"OUT forgotten, forced",
         {"tone.wav", "--force", "sub/tone.wav", "tone.wave"},
         p + "tone.wav: holds a WAV file; an archive never replaces one, nothing written\n",
         1},
        {"--from forgotten",
         {"game.fl4", "tone.wav"},
         p + "game.fl4: holds an FL4.0 archive: --from game.fl4 puts the inputs back into it; "
             "--force replaces it with a new archive of the inputs alone\n",
         1},
        {"--from forgotten, forced",
         {"game.fl4", "--force", "tone.wav"},
         p + "game.fl4: holds an FL4.0 archive whose entry readme.txt the new archive would "
             "lose: --from game.fl4 puts the inputs back into it; nothing written\n",
         1},
        {"one file as OUT and input",
         {"tone.wav", "tone.wav"},
         p + "tone.wav: is the same file as the input tone.wav; nothing written\n",
         1},
        {"one file under two names, forced",
         {"sub/../tone.wav", "--force", "sub/tone.wav", "./tone.wav"},
         p + "sub/../tone.wav: is the same file as the input ./tone.wav; nothing written\n",
         1},
        {"a rebuild over its input",
         {"tone.wav", "--from", "game.fl4", "tone.wav"},
         p + "tone.wav: is the same file as the input tone.wav; nothing written\n",
         1},
        {"OUT forgotten in a rebuild",
         {"tone.wave", "--from", "game.fl4", "tone.wav"},
         p + "tone.wave: holds a WAV file; an archive never replaces one, nothing written\n",
         1},
        {"OUT forgotten in a rebuild, forced",
         {"tone.wave", "--force", "--from", "game.fl4", "tone.wav"},
         p + "tone.wave: holds a WAV file; an archive never replaces one, nothing written\n",
         1},
        {"an older archive in a rebuild",
         {"old.fl4", "--from", "game.fl4", "tone.wav"},
         p + "old.fl4: a file stands there already; --force replaces it\n",
         1},
        {"a folder as OUT", {"sub", "tone.wav"}, p + "sub: not a file: a folder stands there\n", 1},
        {"a folder as OUT of a rebuild, forced",
         {"sub/folder", "--force", "--from", "game.fl4", "tone.wav"},
         p + "sub/folder: not a file: a folder stands there\n",
         1},
        {"no folder for the output",
         {"none/out.fl4", "tone.wav"},
         p + "none/out.fl4: cannot create a file beside it: No such file or directory\n",
         1},
        {"game missing",
         {"out.fl4", "--from", "missing.fl4", "tone.wav"},
         p + "missing.fl4: cannot open: not a readable file\n",
         1},
        {"game not FL4.0",
         {"out.fl4", "--from", "text.wav", "tone.wav"},
         p + "text.wav: not an FL4.0 archive\n",
         1},
        {"game shorter than its header",
         {"out.fl4", "--from", "short.fl4", "tone.wav"},
         p + "short.fl4: not an FL4.0 archive\n",
         1},
        {"game lists no files",
         {"out.fl4", "--from", "nofiles.fl4", "tone.wav"},
         p + "nofiles.fl4: the archive lists no files\n",
         1},
        {"game footer size",
         {"out.fl4", "--from", "footer.fl4", "tone.wav"},
         p + "footer.fl4: footer size 3071 is below 3072\n",
         1},
        {"game footer past the end",
         {"out.fl4", "--from", "nofooter.fl4", "tone.wav"},
         p + "nofooter.fl4: the footer lies past the end of the file\n",
         1},
        {"game directory too short",
         {"out.fl4", "--from", "count.fl4", "tone.wav"},
         p + "count.fl4: directory record 3 of 3 lies past the end of the file\n",
         1},
        {"input matches nothing",
         {"out.fl4", "--from", "game.fl4", "other.wav"},
         p + "other.wav: matches no sound entry of game.fl4\n",
         1},
        {"input matches no sound",
         {"out.fl4", "--from", "game.fl4", "readme.wav"},
         p + "readme.wav: matches no sound entry of game.fl4\n",
         1},
        {"two inputs, one entry",
         {"out.fl4", "--from", "game.fl4", "tone.wav", "sub/tone.wav"},
         p + "sub/tone.wav: replaces the same entry as tone.wav\n",
         1},
        {"a bad replacement",
         {"old.fl4", "--force", "--from", "game.fl4", "bad/tone.wav"},
         p + "bad/tone.wav: not a RIFF/WAVE file\n",
         1},
    };
}

TEST(PackRefusals, EachGivesItsMessageAndLeavesNothingBehind) {
    scratch_dir dir;
    const std::vector<std::int16_t> tone(200, 1000);
    bytes cut = wav_file(tone, 1, 22050);
    // The RIFF header takes 12 bytes and the chunk header 8, so the 16 bytes of the fmt chunk run
    // from 20 to 36. At 30 the chunk's header is whole but its body is not.
    cut.resize(30);  // inside the fmt chunk
    // Format tag 1 (PCM) with three channels, so the channel count is the only thing wrong with
    // it.
    testkit::wav_layout three{1, 3, 22050, 16, false};
    // Each broken file has one fault, placed at the edge where possible: a footer size of 3071 is
    // one below the least, nofooter.fl4 puts its footer 3071 bytes before the end where 3072 are
    // needed, and count.fl4 claims three records where two exist. old.fl4 is neither archive nor
    // WAV, so it stands for any file of the user's.
    const std::vector<std::pair<std::string, bytes>> setup = {
        {"tone.wav", wav_file(tone, 1, 22050)},
        {"tone.wave", wav_file(tone, 1, 22050)},
        {"sub/tone.wav", wav_file(tone, 2, 22050)},
        {"bad/tone.wav", bytes{'n', 'o'}},
        {"text.wav", bytes(100, 'x')},
        {"adpcm.wav",
         testkit::riff_wave({testkit::fmt_chunk({2, 1, 22050, 16, false}), {"data", bytes(4, 0)}})},
        {"three.wav", testkit::riff_wave({testkit::fmt_chunk(three), {"data", bytes(6, 0)}})},
        {"nodata.wav", testkit::riff_wave({testkit::fmt_chunk({})})},
        {"cut.wav", cut},
        {"old.fl4", bytes(64, 0x5A)},
        {"game.fl4", small_game()},
        {"short.fl4",
         [] {
             // Built in a lambda called on the spot, because the shortened copy has to be an
             // expression inside the initializer list.
             bytes g = small_game();
             g.resize(27);  // the magic, then the header cut one byte short
             return g;
         }()},
        {"nofiles.fl4", game_with(18, 0)},
        {"footer.fl4", game_with(10, 3071)},
        {"nofooter.fl4", game_with(14, static_cast<std::uint32_t>(small_game().size() - 3071))},
        {"count.fl4", game_with(18, 3)},
    };
    for (const auto& [name, data] : setup) {
        put(dir.path / name, data);
    }
    // Made apart from the rest, since the helper writes files only. It is the folder that one case
    // names as its output.
    fs::create_directory(dir.path / "sub" / "folder");
    // Taken once, before the first case. The comparison after each run then covers contents as
    // well as names, so an overwritten input is noticed like a leftover file.
    const file_list before = files_in(dir.path);
    for (const refusal_case& c : refusal_cases()) {
        // One fresh process per case, so no state passes from one to the next except through the
        // directory, which is compared each time.
        const run_result r = pack(c.args, dir.path);
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.exit_code, c.status) << c.what;
        // Messages belong on standard error, so standard output has to stay empty even when the
        // usage text is printed.
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(files_in(dir.path), before) << c.what << ": files changed";
    }
}

TEST(PackRefusals, NamesWithoutACodePage932Spelling) {
    if (emulated) {
        GTEST_SKIP() << "no locales or converters for the emulated C library";
    }
    child_limits utf8;
    // The conversion to code page 932 takes place in a UTF-8 locale. In the C locale the bytes of
    // a name are kept as they are, and the refusal tested here would not arise.
    utf8.locale = "C.UTF-8";
    scratch_dir dir;
    // U+00E9 is in no Japanese code page; U+1F600 is not either.
    for (const std::string stem : {"caf\xC3\xA9", "\xF0\x9F\x98\x80"}) {
        // No such input exists in the directory. The message is about the spelling and not about a
        // missing file, so the entry name is worked out before the input is opened.
        const run_result r = pack({"out.fl4", stem + ".wav"}, dir.path, utf8);
        EXPECT_EQ(r.err, "tavrel-pack: " + stem + ".wav: the entry name " + stem +
                             ".wv3 has no code page 932 spelling\n");
        EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_TRUE(files_in(dir.path).empty());
}

TEST(PackRefusals, AFullDiskLeavesNoPartialFileAndKeepsTheOlderArchive) {
    scratch_dir dir;
    put(dir.path / "song.wav", tune_wav(1, 2, 22050));
    // Recognisable bytes in place of a real archive; --force lets the tool replace a file like
    // this, so only the failed write can keep it.
    const bytes older(1000, 0x33);
    // Once for an output that does not exist yet and once for one that does: the first must not
    // appear, the second must keep its old bytes.
    for (const char* out : {"new.fl4", "old.fl4"}) {
        // Written inside the loop, so that both rounds start from the same older file.
        put(dir.path / "old.fl4", older);
        const file_list before = files_in(dir.path);
        // Room for the header and part of the entry, not for the whole.
        const run_result r = pack({out, "--force", "song.wav"}, dir.path,
                                  {.address_space = {}, .file_size = 20000, .user = {}});
        // The file-size limit makes a write fail with EFBIG, hence this system text. It stands in
        // for a full disk because it can be set for one child without touching the machine. The
        // message names the output the user gave, not the temporary file.
        EXPECT_EQ(r.err, "tavrel-pack: " + std::string(out) + ": cannot write: File too large\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(files_in(dir.path), before) << out;
    }
}

// A rebuild that cannot be written says why on standard error: the disk
// full (a file-size limit, with SIGXFSZ ignored as tavrel-pack leaves it),
// or an archive that would pass 2 GiB (an entry of nearly 2 GiB, kept, in a
// sparse game archive, after a replacement that grew).
TEST(PackRefusals, ARebuildThatCannotBeWrittenSaysWhy) {
    scratch_dir dir;
    put(dir.path / "game.fl4", small_game());
    put(dir.path / "tone.wav", tune_wav(5, 1, 22050));
    // The same samples and rate as the sound in the small game, so both games of this test hold
    // the same replaceable entry.
    const bytes tone = testkit::encode_wv3(std::vector<std::int16_t>(140, 100), 1, 22050);
    // header | tone | big | footer | directory, the big entry and the footer holes.
    // The game just under 2 GiB; the rebuilt entry is 56,774 bytes longer.
    const std::uint32_t big =
        (1u << 31) - 28 - static_cast<std::uint32_t>(tone.size()) - 3072 - 1024;
    // The sum comes to 2 GiB less 4096, whatever the size of the tone. The footer then ends 1024
    // bytes below 2 GiB and the directory takes 33 of them (17 for tone.wv3, 16 for big.bin), so
    // the game itself is within the limit by 991 bytes and any larger growth passes it.
    const std::uint32_t footer_at = 28 + static_cast<std::uint32_t>(tone.size()) + big;
    bytes header(28, 0);
    // Six characters, so the zero byte that ends the literal is copied too; it is part of the
    // magic.
    std::copy_n("FL4.0", 6, header.begin());
    write_u16le(&header[8], 28);
    write_u32le(&header[10], 3072);
    write_u32le(&header[14], footer_at);
    write_u32le(&header[18], 2);
    bytes directory;
    // Writes the two directory records by hand, as a helper that takes entries as byte vectors
    // would need the 2 GiB in memory. The offsets count from data_base, which is 28 here, so the
    // tone lies at 0.
    for (const auto& [offset, size, name] :
         {std::tuple<std::uint32_t, std::uint32_t, std::string>{0, tone.size(), "tone.wv3"},
          {static_cast<std::uint32_t>(tone.size()), big, "big.bin"}}) {
        bytes record(9, 0);
        write_u32le(&record[0], offset);
        write_u32le(&record[4], size);
        record[8] = static_cast<std::uint8_t>(name.size());
        record.insert(record.end(), name.begin(), name.end());
        directory.insert(directory.end(), record.begin(), record.end());
    }
    // Elsewhere, so that the files compared here are small.
    scratch_dir elsewhere;
    const fs::path huge = elsewhere.path / "huge.fl4";
    // Only the header, the tone and the directory are written, at their places in the file. The
    // gaps read as zeros, which serves for both the big entry and the footer.
    write_sparse(huge, {{0, header}, {28, tone}, {std::uint64_t{footer_at} + 3072, directory}});
    const file_list before = files_in(dir.path);
    const struct {
        // Relative for the small game and absolute for the huge one, which lies in the other
        // directory. The output is in the compared directory in both cases, so that is where a
        // leftover would show.
        std::string game;
        child_limits limits;
        std::string err;
    } cases[] = {
        {"game.fl4",
         {.address_space = {}, .file_size = 20000, .user = {}},
         "tavrel-pack: r.fl4: cannot write: File too large\n"},
        {huge.string(), {}, "tavrel-pack: r.fl4: the archive would be larger than 2 GiB\n"},
    };
    for (const auto& c : cases) {
        // The output does not exist beforehand, so the unchanged listing also proves that no
        // partial r.fl4 remains.
        const run_result r = pack({"r.fl4", "--from", c.game, "tone.wav"}, dir.path, c.limits);
        EXPECT_EQ(r.err, c.err) << c.game;
        EXPECT_EQ(r.exit_code, 1) << c.game;
        EXPECT_EQ(files_in(dir.path), before) << c.game;
    }
}

// An input needs its file's bytes, its samples and its encoding at once,
// and no more: a 16-bit stereo file of 48 MiB (as many bytes of samples, a
// WV3.0 entry of some 12 MiB) fits in 150 MiB of address space, where three
// times the file beside it would not.
TEST(PackRefusals, AnInputTakesItsBytesSamplesAndEncodingAndNoMore) {
    // AddressSanitizer reserves far more address space than the limit for its own bookkeeping, so
    // a child under it could not even start.
    if (under_asan || emulated) {
        GTEST_SKIP() << "no address-space limit under AddressSanitizer or an emulator";
    }
    scratch_dir dir;
    // 24 << 20 samples of two bytes are 48 MiB, that is 12 Mi stereo frames.
    put(dir.path / "long.wav", wav_file(std::vector<std::int16_t>(24 << 20, 5), 2, 44100));
    // One job, so that the memory used does not depend on how many processors the machine has.
    const run_result r = pack({"out.fl4", "--jobs", "1", "long.wav"}, dir.path,
                              {.address_space = 150u << 20, .file_size = {}, .user = {}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(fs::exists(dir.path / "out.fl4"));
}

// Two in-place rebuilds of one game started together, each replacing its
// own entry: whichever way they meet, every run that says it wrote the
// archive has its edit in it (the other stops: another run is writing, or
// the file changed meanwhile).
TEST(PackRebuild, TwoRunsAtOnceLoseNoEdit) {
    // Silence, so that the encoding of any tune differs from it and a changed entry can be told by
    // comparing bytes.
    const std::vector<std::int16_t> quiet(140, 0);
    const bytes sound = testkit::encode_wv3(quiet, 1, 22050);
    const bytes game = make_fl4({{"one.wv3", sound}, {"two.wv3", sound}});
    // How the two processes overlap is up to the scheduler. Several rounds, each in a fresh
    // directory, give different overlaps a chance.
    for (int round = 0; round < 6; ++round) {
        scratch_dir dir;
        put(dir.path / "game.fl4", game);
        put(dir.path / "one.wav", tune_wav(0.3, 1, 22050));
        put(dir.path / "two.wav", tune_wav(0.4, 1, 22050));
        child_setup setup;
        setup.cwd = dir.path;
        // Both are started before either is waited for; waiting in between would put them one
        // after the other and test nothing.
        const pid_t first =
            spawn_child({TAVREL_PACK_EXE, "game.fl4", "--from", "game.fl4", "one.wav"}, setup);
        const pid_t second =
            spawn_child({TAVREL_PACK_EXE, "game.fl4", "--from", "game.fl4", "two.wav"}, setup);
        // The elements of a braced list are evaluated from left to right, so ends[0] belongs to
        // the run that replaces one.wv3 and ends[1] to the one for two.wv3. The loop below uses
        // the same index for run and entry.
        const child_end ends[] = {wait_child(first), wait_child(second)};
        const archive_view after = view(read_bytes(dir.path / "game.fl4"));
        ASSERT_EQ(after.entries.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            // 1 is a proper outcome here, since a run may stop because of the other. A crash or a
            // signal is not.
            EXPECT_TRUE(ends[k].exit_code == 0 || ends[k].exit_code == 1) << round;
            // Only a run that reported success is held to its edit. If both did, both entries must
            // differ from the silence; a run that overwrote the archive with one built from the
            // older state would fail this for the other.
            if (ends[k].exit_code == 0) {
                EXPECT_NE(after.entries[static_cast<std::size_t>(k)].data, sound)
                    << "round " << round << ": the edit of run " << k << " is lost";
            }
        }
        // The game and the two WAV files.
        EXPECT_EQ(files_in(dir.path).size(), 3u) << "no temporary file left";
    }
}

// A run started while another holds the file it would replace (here the
// test holds the lock a run takes) stops at once: nothing read, nothing
// written.
TEST(PackRefusals, ARunOnAFileAnotherRunWritesStopsAtOnce) {
    scratch_dir dir;
    put(dir.path / "game.fl4", small_game());
    // Not a WAV, on purpose: a run that got as far as reading its input would complain about this
    // file, so the expected message shows that the lock is checked first.
    put(dir.path / "bad.wav", bytes{'n', 'o'});
    const file_list before = files_in(dir.path);
    // Declared outside the loop, so the lock is held while both runs are made.
    platform::file_lock held;
    platform::os_error error;
    ASSERT_EQ(
        held.take((dir.path / "game.fl4").c_str(), platform::file_lock::kind::exclusive, error),
        platform::file_lock::result::taken);
    // Once in place and once into another file. The second shows that the game is guarded even
    // when it is only read, since its content could change while the run copies from it.
    for (const char* out : {"game.fl4", "r.fl4"}) {
        const run_result r = pack({out, "--from", "game.fl4", "bad.wav"}, dir.path);
        EXPECT_EQ(r.err,
                  "tavrel-pack: game.fl4: another run of tavrel-pack is writing it; nothing "
                  "written\n")
            << out;
        EXPECT_EQ(r.exit_code, 1) << out;
        EXPECT_EQ(files_in(dir.path), before) << out;
    }
}

TEST(PackRefusals, NotEnoughMemoryIsAnErrorLikeAnyOther) {
    if (under_asan || emulated) {
        GTEST_SKIP() << "no address-space limit under AddressSanitizer or an emulator";
    }
    scratch_dir dir;
    // 96 MiB of samples, read and converted in a space of 128 MiB.
    put(dir.path / "long.wav", wav_file(std::vector<std::int16_t>(48 << 20, 5), 2, 44100));
    // A file at the output, so that the comparison at the end also shows that --force does not
    // remove it before the new archive is complete.
    put(dir.path / "old.fl4", bytes(100, 7));
    const file_list before = files_in(dir.path);
    const run_result r = pack({"old.fl4", "--force", "long.wav"}, dir.path,
                              {.address_space = 128u << 20, .file_size = {}, .user = {}});
    // A failed allocation is reported in the form of the other errors with status 1, and names the
    // output. An uncaught exception would end the child by a signal instead.
    EXPECT_EQ(r.err, "tavrel-pack: old.fl4: not enough memory\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(files_in(dir.path), before);
}

// A file this user may not write is not replaced by the rename. Run as
// 'nobody' when the tests run as root, since root may write any file; then
// on a copy of tavrel-pack, as 'nobody' may not reach the build tree.
TEST(PackRefusals, AProtectedArchiveIsNotReplaced) {
    constexpr unsigned nobody = 65534;
    // Decides the whole course of the test: root passes permission checks, so a read-only file
    // would not stop it.
    const bool as_root = geteuid() == 0;
    // Declared outside the branch, so that the copied program is still there when it is run near
    // the end.
    std::optional<reachable_program> copy;
    if (as_root) {
        copy.emplace(TAVREL_PACK_EXE, TAVREL_PACK_BINARY);
        // No copy could be made, for the reason in failure. The test is then skipped, since
        // without a reachable program it says nothing about permissions.
        if (copy->path.empty()) {
            GTEST_SKIP() << copy->failure;
        }
    }
    scratch_dir dir;
    // The other user has to be able to enter the directory and read what is in it.
    fs::permissions(dir.path, fs::perms(0755));
    put(dir.path / "song.wav", tune_wav(0.1, 1, 22050));
    put(dir.path / "kept.fl4", bytes(100, 7));
    // Read-only even for its owner.
    ASSERT_EQ(chmod((dir.path / "kept.fl4").c_str(), 0444), 0);
    if (as_root) {
        // The directory goes to the user who runs the tool. A rename needs write permission on the
        // directory only, so it would succeed here; what has to stop the run is the tool's own
        // look at the file's permissions.
        ASSERT_EQ(chown(dir.path.c_str(), nobody, nobody), 0);
        // Owned by the same user, so the mode is the only thing that forbids writing.
        ASSERT_EQ(chown((dir.path / "kept.fl4").c_str(), nobody, nobody), 0);
    }
    // Taken after the modes and owners are set, right before the run.
    const file_list before = files_in(dir.path);
    child_limits limits;
    if (as_root) {
        limits.user = nobody;
    }
    const run_result r = run_program(as_root ? copy->path : TAVREL_PACK_EXE,
                                     {"kept.fl4", "--force", "song.wav"}, dir.path, limits);
    EXPECT_EQ(r.err, "tavrel-pack: kept.fl4: a file stands there that may not be written\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(files_in(dir.path), before);
}

// The temporary file is created only when new: ones that stand already (a
// run at the same time, left by a killed one, or a file of the user's) are
// left alone. (The names a given process tries are tested in-process.)
TEST(PackRefusals, ATemporaryNameInUseIsNotTaken) {
    scratch_dir dir;
    put(dir.path / "song.wav", tune_wav(0.1, 1, 22050));
    const bytes theirs(10, 'T');
    // Has the form of the tool's own temporary names, .tavrel- in front and .tmp behind, so it is
    // one that a careless clean-up by pattern would delete.
    put(dir.path / ".tavrel-1-0.tmp", theirs);
    put(dir.path / "out.fl4.tavrel-pack-0.tmp", theirs);
    const run_result r = pack({"out.fl4", "song.wav"}, dir.path);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    const file_list files = files_in(dir.path);
    // The input, the new archive and the two files that stood there. A fifth would be the run's
    // own temporary file left behind.
    ASSERT_EQ(files.size(), 4u);
    // The positions rely on a listing sorted by name: the leading dot comes first, then out.fl4,
    // then the longer name that begins with it, and song.wav last.
    EXPECT_EQ(files[0], (std::pair<std::string, bytes>{".tavrel-1-0.tmp", theirs}));
    EXPECT_EQ(files[1].first, "out.fl4");
    EXPECT_EQ(files[2], (std::pair<std::string, bytes>{"out.fl4.tavrel-pack-0.tmp", theirs}));
}

// The temporary file of a running tavrel-pack, once it exists.
std::optional<fs::path> temporary_file_in(const fs::path& dir) {
    // With an error code given, a directory that cannot be opened yields no entries instead of an
    // exception, and the caller sees that as no file yet.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // The middle part varies between runs, so only the two ends are compared. The tests that
        // use this start in a directory without such a file, so a match is the child's.
        if (name.starts_with(".tavrel-") && name.ends_with(".tmp")) {
            return e.path();
        }
    }
    return std::nullopt;
}

// Interrupted while it encodes, once its temporary file exists: the file goes
// with it. The child is stopped by the signal, whenever it comes; the test
// waits for the file to appear, not for a time.
TEST(PackRefusals, AnInterruptionLeavesNoTemporaryFile) {
    if (emulated) {
        // qemu-user holds a signal back while the emulated program computes
        // without system calls, so the encoder would run to its end first.
        GTEST_SKIP() << "signals wait for the emulated encoder's next system call";
    }
    // Ctrl-C, a plain kill and a closed terminal, each with a child and a directory of its own.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        scratch_dir dir;
        // A minute of stereo together with --best gives the encoder enough work that the signal
        // arrives while it is still busy.
        put(dir.path / "long.wav", tune_wav(60, 2, 44100));
        const file_list before = files_in(dir.path);
        child_setup setup;
        setup.cwd = dir.path;
        setup.limits.locale = "";
        const pid_t pid = spawn_child({TAVREL_PACK_EXE, "out.fl4", "--best", "long.wav"}, setup);
        bool ended = false;
        // Waits for the file for at most 600,000 rounds of 100 microseconds or more, so about a
        // minute at least. The bound keeps the test from hanging if the file never appears.
        for (int polls = 0; polls < 600'000 && !temporary_file_in(dir.path); ++polls) {
            // A child that ended early has to stop the loop, because its process number must not
            // be signalled later.
            if (poll_child(pid)) {
                ended = true;
                break;
            }
            usleep(100);
        }
        // Asserted before the kill: if the child is gone, there is nothing to interrupt and the
        // test has failed.
        ASSERT_FALSE(ended) << "ended before it was interrupted";
        ASSERT_TRUE(temporary_file_in(dir.path));
        kill(pid, sig);
        const child_end end = wait_child(pid);
        // The process has to die of the signal itself rather than exit with a status after
        // cleaning up. A shell or a script that started it can then tell that it was interrupted.
        EXPECT_EQ(end.signal, sig) << "exit status " << end.exit_code;
        EXPECT_EQ(files_in(dir.path), before) << sig;
    }
}

// ---------------------------------------------------------------------------
// New archives

// The quality targets hold at 44.1 kHz; at lower rates the tune's upper
// harmonics lie nearer half the rate, where both coders lose more.
struct input_sound {
    // Relative to the scratch directory. The entry is named after the last part, without its
    // folder and its extension.
    std::string file;
    std::uint16_t channels;
    std::uint32_t rate;
    // The least signal-to-error ratio in dB that the decoded WV3.0 sound must reach against the
    // original.
    double wv3_db;
    // The same for WV5A, set higher for each of the inputs.
    double wv5a_db;
};

// The parameter is the word given to --format, so the body runs once per format.
class PackNew : public ::testing::TestWithParam<std::string> {};

TEST_P(PackNew, EveryFieldExactAndTavrelReadsItBack) {
    const std::string format = GetParam();
    const bool wv5a = format == "wv5a";
    const std::string ext = wv5a ? ".wv5" : ".wv3";
    scratch_dir dir;
    // The names cover three spellings: two dots, of which only the last part is cut off, a plain
    // one, and one without an extension. The last is also the one at a low rate, with lower
    // targets.
    const std::vector<input_sound> inputs = {{"in/theme.mono.wav", 1, 44100, 47, 53},
                                             {"in/battle.wav", 2, 44100, 47, 53},
                                             {"in/noext", 1, 11025, 30, 40}};
    // --force is needed because an older file is put at the output before the run.
    std::vector<std::string> args = {"out/music.fl4", "--format", format, "--force"};
    std::map<std::string, bytes> originals;
    for (const input_sound& in : inputs) {
        originals[in.file] = tune_wav(1.5, in.channels, in.rate);
        put(dir.path / in.file, originals[in.file]);
        args.push_back(in.file);
    }
    // The output's folder has to stand beforehand; a missing one is among the refusals.
    fs::create_directory(dir.path / "out");
    put(dir.path / "out/music.fl4", bytes(10, 1));  // an older archive gives way
    const run_result r = pack(args, dir.path);
    ASSERT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);

    const bytes archive = read_bytes(dir.path / "out/music.fl4");
    const archive_view v = view(archive);
    // The magic with its zero byte, then bytes 6 and 7, which a new archive leaves at zero.
    EXPECT_EQ(bytes(v.header.begin(), v.header.begin() + 8),
              (bytes{'F', 'L', '4', '.', '0', 0, 0, 0}));
    EXPECT_EQ(v.data_base, 28);
    EXPECT_EQ(v.footer_size, 3072u);
    // The six header bytes behind the entry count, zero in a new archive. A rebuild copies them
    // from the game instead.
    EXPECT_EQ(bytes(v.header.begin() + 22, v.header.end()), bytes(6, 0));
    EXPECT_EQ(v.footer, bytes(3072, 0));
    EXPECT_TRUE(v.exact);
    ASSERT_EQ(v.entries.size(), inputs.size());
    const std::string names[] = {"theme.mono" + ext, "battle" + ext, "noext" + ext};
    // Where the next entry should start, counted from data_base. Each round adds the size of the
    // entry it has checked, so a gap or an overlap shows at the entry behind it.
    std::uint32_t next = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(v.entries[i].name, names[i]);
        EXPECT_EQ(v.entries[i].offset, next) << "entries lie back to back from data_base";
        next += static_cast<std::uint32_t>(v.entries[i].data.size());
        const bytes& e = v.entries[i].data;
        // The checks below read fixed positions in the entry, so an entry shorter than a WV3.0
        // header has to stop the test here.
        ASSERT_GE(e.size(), 38u);
        if (wv5a) {
            EXPECT_EQ(bytes(e.begin(), e.begin() + 4), (bytes{'W', 'V', '5', 'A'}));
        } else {
            EXPECT_EQ(read_u16le(&e[12]), 2 * inputs[i].channels) << "block_align";
        }
    }
    // The footer follows the last entry without a gap. The sum is relative to data_base, so 28 is
    // added to get a place in the file.
    EXPECT_EQ(v.footer_offset, 28 + next);

    // tavrel extracts every entry; each comes back with its rate and channels.
    fs::create_directory(dir.path / "x");
    // tavrel writes into its working directory, so it runs in an empty folder and reaches the
    // archive from there.
    const run_result t = run_program(TAVREL_EXE, {"../out/music.fl4"}, dir.path / "x");
    EXPECT_EQ(t.exit_code, 0);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        // Takes off .wv3 or .wv5, both four bytes, which leaves theme.mono with its inner dot.
        const std::string stem = names[i].substr(0, names[i].size() - 4);
        const bytes wav = read_bytes(dir.path / "x" / (stem + ".wav"));
        ASSERT_GT(wav.size(), 44u) << stem;
        // In a plain WAV header the channel count is at byte 22 and the rate at 24.
        EXPECT_EQ(read_u16le(&wav[22]), inputs[i].channels) << stem;
        EXPECT_EQ(read_u32le(&wav[24]), inputs[i].rate) << stem;
        // The original is the WAV that was packed, so the figure covers the whole way through
        // encoder, archive and decoder.
        EXPECT_GE(snr_db(originals[inputs[i].file], wav),
                  wv5a ? inputs[i].wv5a_db : inputs[i].wv3_db)
            << stem;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PackNew, ::testing::Values("wv3", "wv5a"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Names the two instances after their format instead of 0 and 1. Test
                             // names may hold letters and digits only, which both words keep to.
                             return info.param;
                         });

// A recording cut off mid-sample is packed up to its last whole sample, with
// one warning line.
TEST(PackWarnings, ACutOffRecordingKeepsItsWholeFrames) {
    scratch_dir dir;
    bytes cut = wav_file(std::vector<std::int16_t>(200, 1000), 1, 22050);
    // 200 samples are 400 bytes; taking 121 off leaves 279, that is 139 samples and one byte. The
    // data chunk still claims 400.
    cut.resize(cut.size() - 121);
    put(dir.path / "cut.wav", cut);
    // WV5A because it gives back the exact length. WV3.0 decodes in blocks of 140 samples, so 139
    // would come back as 140 and the dropped byte could not be told from the padding.
    const run_result r = pack({"out.fl4", "--format", "wv5a", "cut.wav"}, dir.path);
    EXPECT_EQ(r.err,
              "tavrel-pack: cut.wav: warning: data chunk of 400 bytes cut short by the end of the "
              "file: 279 bytes read, the last 1 byte of a partial sample frame dropped\n");
    ASSERT_EQ(r.exit_code, 0);
    fs::create_directory(dir.path / "x");
    ASSERT_EQ(run_program(TAVREL_EXE, {"../out.fl4"}, dir.path / "x").exit_code, 0);
    const bytes wav = read_bytes(dir.path / "x/cut.wav");
    // 139 samples of two bytes behind the header.
    ASSERT_EQ(wav.size(), 44u + 278);
    // The size field of the data chunk, which must agree with the bytes that follow it.
    EXPECT_EQ(read_u32le(&wav[40]), 278u);
}

// Where tavrel writes names in UTF-8, tavrel-pack writes them back in code
// page 932; elsewhere it keeps the bytes.
TEST(PackNames, SpelledInCodePage932InAUtf8Locale) {
    if (emulated) {
        GTEST_SKIP() << "no locales or converters for the emulated C library";
    }
    const std::string town_utf8 = "\xE7\x94\xBA\xE3\x81\xAE\xE6\x9B\xB2";  // 町の曲
    const std::string town_sjis = "\x92\xAC\x82\xCC\x8B\xC8";
    // One file name, two locales: in UTF-8 the six bytes in code page 932 are expected, in C the
    // nine bytes of the name as they stand.
    const struct {
        const char* locale;
        std::string want;
    } cases[] = {{"C.UTF-8", town_sjis + ".wv3"}, {"C", town_utf8 + ".wv3"}};
    for (const auto& c : cases) {
        child_limits in_locale;
        in_locale.locale = c.locale;
        scratch_dir dir;
        // Named by its UTF-8 bytes in both cases. The file system stores bytes, so only the
        // child's locale decides how they are understood.
        put(dir.path / (town_utf8 + ".wav"), tune_wav(0.1, 1, 22050));
        const run_result r = pack({"n.fl4", town_utf8 + ".wav"}, dir.path, in_locale);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const archive_view v = view(read_bytes(dir.path / "n.fl4"));
        ASSERT_EQ(v.entries.size(), 1u);
        EXPECT_EQ(v.entries[0].name, c.want) << c.locale;
    }
}

// A file named in code page 932 in another locale gives its entry those
// bytes in a UTF-8 locale too, and messages show such names in UTF-8.
TEST(PackNames, ACodePage932NameInAUtf8Locale) {
    if (emulated) {
        GTEST_SKIP() << "no locales or converters for the emulated C library";
    }
    const std::string town_utf8 = "\xE7\x94\xBA\xE3\x81\xAE\xE6\x9B\xB2";  // 町の曲
    const std::string town_sjis = "\x92\xAC\x82\xCC\x8B\xC8";
    child_limits utf8;
    utf8.locale = "C.UTF-8";
    scratch_dir dir;
    // Two files that look the same once shown: one name in code page 932 bytes, the other in
    // UTF-8.
    put(dir.path / (town_sjis + ".wav"), tune_wav(0.1, 1, 22050));
    put(dir.path / (town_utf8 + ".wav"), tune_wav(0.1, 1, 22050));
    const run_result r = pack({"n.fl4", town_sjis + ".wav"}, dir.path, utf8);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    const archive_view v = view(read_bytes(dir.path / "n.fl4"));
    ASSERT_EQ(v.entries.size(), 1u);
    // These bytes are not valid UTF-8, so there is nothing to convert from and they go into the
    // entry as they are.
    EXPECT_EQ(v.entries[0].name, town_sjis + ".wv3");
    // The UTF-8 name converts to the bytes the other file already has, so the two inputs claim one
    // entry name and the run is refused.
    const run_result both = pack({"m.fl4", town_utf8 + ".wav", town_sjis + ".wav"}, dir.path, utf8);
    // Both names are shown in UTF-8, which is why the message seems to compare a file with itself.
    EXPECT_EQ(both.err, "tavrel-pack: " + town_utf8 + ".wav: gives the entry name " + town_utf8 +
                            ".wv3, as " + town_utf8 + ".wav does\n");
    EXPECT_EQ(both.exit_code, 1);
}

// The longest entry name, 255 bytes, is written (256 are refused above).
TEST(PackNames, AnEntryNameOf255Bytes) {
    scratch_dir dir;
    // 251 bytes and the four of .wv3 make 255, the largest value of the length byte.
    const std::string stem(251, 'n');
    put(dir.path / (stem + ".wav"), tune_wav(0.1, 1, 22050));
    const run_result r = pack({"n.fl4", stem + ".wav"}, dir.path);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    const archive_view v = view(read_bytes(dir.path / "n.fl4"));
    ASSERT_EQ(v.entries.size(), 1u);
    EXPECT_EQ(v.entries[0].name, stem + ".wv3");
}

// ---------------------------------------------------------------------------
// Rebuilding a game's archive

TEST(PackRebuild, KeepsWhatIsNotReplacedAndTavrelExtractsTheSameNames) {
    scratch_dir dir;
    // Bare samples for the encoders, with the same rounding of the length as for the WAV inputs.
    const auto tune = [](double s, std::uint16_t ch, std::uint32_t rate) {
        return testkit::make_tune(static_cast<std::uint32_t>(s * rate), ch, rate);
    };
    bytes opening = testkit::encode_wv3(tune(1, 1, 44100), 1, 44100);
    // A mono entry has 2 here as a rule. With 7, a rebuild that wrote its own value instead of
    // taking over the old one is noticed.
    write_u16le(&opening[12], 7);  // an odd block_align the rebuilt entry keeps
    const std::string battle_sjis = "\x90\xED\x93\xAC";  // 戦闘
    // Between them the entries cover names with two dots, a file that is no sound, a name in code
    // page 932 and one with a zero byte inside. That last one is built with its length of 12, as
    // the literal alone would end at the zero. Only entries 0 and 2 are replaced.
    const std::vector<fl4_file> files = {
        {"opening.theme.wv3", opening},
        {"readme.txt", bytes{'t', 'e', 'x', 't'}},
        {"boss.v2.wv5", testkit::encode_wv5a(tune(1, 2, 44100), 2, 44100)},
        {battle_sjis + ".wv3", testkit::encode_wv3(tune(0.5, 2, 44100), 2, 44100)},
        {std::string("odd\0name.wv5", 12), testkit::encode_wv5a(tune(0.5, 1, 11025), 1, 11025)},
        {"town.wv5", testkit::encode_wv5a(tune(0.5, 1, 22050), 1, 22050)},
    };
    // The second argument sets data_base to 16, inside the header. The entries still start at byte
    // 28, so their offsets begin at 12.
    bytes game = make_fl4(files, 16);
    for (const std::size_t at : {6, 7, 22, 23, 24, 25, 26, 27}) {
        // A different value for each position (0xC6 for byte 6, 0xDB for byte 27), so that bytes
        // zeroed or moved by the rebuild are found.
        game[at] = static_cast<std::uint8_t>(0xC0 + at);  // unused header bytes
    }
    write_u32le(&game[10], 5000);  // a footer_size above 3072 bounds nothing
    const std::uint32_t footer_offset = read_u32le(&game[14]);
    for (std::size_t i = 0; i < 3072; ++i) {
        // A pattern rather than zeros: a rebuild that wrote a fresh, empty footer would otherwise
        // pass.
        game[footer_offset + i] = static_cast<std::uint8_t>(i * 7);
    }
    put(dir.path / "game.fl4", game);

    // Extract, then edit two of the files (one now mono), give them back.
    fs::create_directory(dir.path / "x");
    ASSERT_EQ(run_program(TAVREL_EXE, {"../game.fl4"}, dir.path / "x").exit_code, 0);
    // The files as tavrel writes them before any edit, kept to compare with those from the rebuilt
    // archive.
    const file_list extracted = files_in(dir.path / "x");
    const bytes new_opening = tune_wav(2, 1, 44100);
    // Mono where the entry had stereo. That is allowed, with a warning.
    const bytes new_boss = tune_wav(1, 1, 44100);
    put(dir.path / "x/opening.theme.wav", new_opening);
    put(dir.path / "x/boss.v2.wav", new_boss);
    // The inputs come in the opposite order to their entries, so the match has to go by name and
    // not by position.
    const run_result r = pack(
        {"rebuilt.fl4", "--from", "game.fl4", "x/boss.v2.wav", "x/opening.theme.wav"}, dir.path);
    EXPECT_EQ(r.err,
              "tavrel-pack: x/boss.v2.wav: warning: 44100 Hz mono, the entry it replaces had "
              "44100 Hz stereo\n");
    ASSERT_EQ(r.exit_code, 0);

    const archive_view before = view(game);
    const archive_view after = view(read_bytes(dir.path / "rebuilt.fl4"));
    EXPECT_TRUE(after.exact);
    // Magic, data_base and footer_size. Bytes 14 to 17 are left out of both comparisons, because
    // the footer moves when the entries before it change size.
    EXPECT_EQ(bytes(after.header.begin(), after.header.begin() + 14),
              bytes(before.header.begin(), before.header.begin() + 14));
    // The entry count and the unused bytes behind it.
    EXPECT_EQ(bytes(after.header.begin() + 18, after.header.end()),
              bytes(before.header.begin() + 18, before.header.end()));
    EXPECT_EQ(after.footer, before.footer);
    ASSERT_EQ(after.entries.size(), before.entries.size());
    // 12, the offset of byte 28 when counting from a data_base of 16. From there on the offsets
    // must follow from the new sizes.
    std::uint32_t next = 28 - 16;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(after.entries[i].name, before.entries[i].name) << i;
        EXPECT_EQ(after.entries[i].offset, next) << i;
        next += static_cast<std::uint32_t>(after.entries[i].data.size());
        // The entries that got no input have to be the same bytes, not merely decode to the same
        // sound.
        if (i != 0 && i != 2) {
            EXPECT_EQ(after.entries[i].data, before.entries[i].data) << files[i].name;
        }
    }
    const bytes& o = after.entries[0].data;
    ASSERT_GE(o.size(), 38u);
    EXPECT_EQ(bytes(o.begin(), o.begin() + 6), (bytes{'W', 'V', '3', '.', '0', 0}));
    // The old value survives because the channel count is unchanged. When the count changes, the
    // field follows it, as another test checks.
    EXPECT_EQ(read_u16le(&o[12]), 7);
    const bytes& b = after.entries[2].data;
    // The replaced entry stays WV5A; the format comes from the game and not from the tool's
    // default.
    EXPECT_EQ(bytes(b.begin(), b.begin() + 4), (bytes{'W', 'V', '5', 'A'}));

    // tavrel writes the same files from it; the replaced ones hold the edits.
    fs::create_directory(dir.path / "y");
    ASSERT_EQ(run_program(TAVREL_EXE, {"../rebuilt.fl4"}, dir.path / "y").exit_code, 0);
    const file_list again = files_in(dir.path / "y");
    ASSERT_EQ(again.size(), extracted.size());
    // Both listings are sorted by name, so equal positions must hold equal names. That also shows
    // that a replaced entry is still extracted to the same file.
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].first, extracted[i].first);
        if (again[i].first == "opening.theme.wav") {
            EXPECT_GE(snr_db(new_opening, again[i].second), 47) << again[i].first;
            // The data size is a whole number of 140-sample blocks of 280 bytes. Here 2 s are
            // 88,200 samples, so (88,200 + 139) / 140 = 630 blocks and 176,400 bytes, with no
            // padding.
            EXPECT_EQ(read_u32le(&again[i].second[40]), 280u * ((2 * 44100 + 139) / 140));
        } else if (again[i].first == "boss.v2.wav") {
            EXPECT_GE(snr_db(new_boss, again[i].second), 53) << again[i].first;
            // The header of the extracted file says mono, so the rebuilt entry describes the new
            // sound and not the one it replaced.
            EXPECT_EQ(read_u16le(&again[i].second[22]), 1);
        } else {
            EXPECT_EQ(again[i].second, extracted[i].second) << again[i].first;
        }
    }
}

// An entry whose bytes lie outside the game's file is kept, not decodable as
// before, with a warning; the rest is rebuilt.
TEST(PackRebuild, KeepsAnEntryOutsideTheFile) {
    scratch_dir dir;
    const std::vector<std::int16_t> quiet(140, 100);
    // The middle entry has a line feed and an escape byte in its name, so the warning about it
    // also shows how such bytes are printed: as question marks.
    bytes game = make_fl4({{"readme.txt", bytes{'h', 'i'}},
                           {"gone\n\x1b[1m.wv3", testkit::encode_wv3(quiet, 1, 22050)},
                           {"tone.wv3", testkit::encode_wv3(quiet, 1, 22050)}});
    // The directory starts 3072 bytes behind the footer's offset, and the first record, for
    // readme.txt, takes 9 + 10 bytes. The record after it begins with its offset field, which the
    // next line overwrites.
    const std::size_t gone = read_u32le(&game[14]) + 3072 + 9 + 10;  // its record
    // About 1.75 GiB, far past the end of this small file while still below 2 GiB.
    write_u32le(&game[gone], 0x7000'0000);
    put(dir.path / "game.fl4", game);
    put(dir.path / "tone.wav", tune_wav(0.2, 1, 22050));
    const run_result r = pack({"r.fl4", "--from", "game.fl4", "tone.wav"}, dir.path);
    EXPECT_EQ(r.err,
              "tavrel-pack: game.fl4: warning: entry gone??[1m.wv3 lies outside the file; kept as "
              "it is, not decodable\n");
    ASSERT_EQ(r.exit_code, 0);
    const bytes rebuilt = read_bytes(dir.path / "r.fl4");
    // Worked out anew from the rebuilt archive, because its footer has moved with the longer tone.
    // The distance from the footer to this record is the same.
    const std::size_t record = read_u32le(&rebuilt[14]) + 3072 + 9 + 10;
    // Offset and size, compared as raw bytes. The other entries get new offsets in a rebuild, but
    // this one has no data to move, so its numbers have to stay.
    EXPECT_EQ(bytes(&rebuilt[record], &rebuilt[record + 8]), bytes(&game[gone], &game[gone + 8]));
    fs::create_directory(dir.path / "x");
    ASSERT_EQ(run_program(TAVREL_EXE, {"../r.fl4"}, dir.path / "x").exit_code, 0);
    EXPECT_EQ(files_in(dir.path / "x").size(), 1u) << "tone.wav only";
}

// GAME rebuilt in its own place: the one replacement of a file that is read.
TEST(PackRebuild, InPlace) {
    scratch_dir dir;
    const bytes game = small_game();
    put(dir.path / "game.fl4", game);
    put(dir.path / "tone.wav", tune_wav(0.2, 1, 22050));
    // The two spellings differ, so the tool has to recognise the same file and not the same text.
    // Otherwise this would be refused, as --force is not given.
    const run_result r = pack({"./game.fl4", "--from", "game.fl4", "tone.wav"}, dir.path);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.exit_code, 0);
    const archive_view before = view(game);
    const archive_view after = view(read_bytes(dir.path / "game.fl4"));
    // Read from the game's own path: the rebuilt archive has taken its place.
    ASSERT_EQ(after.entries.size(), 2u);
    EXPECT_NE(after.entries[0].data, before.entries[0].data);
    EXPECT_EQ(after.entries[1].data, before.entries[1].data);
    EXPECT_EQ(files_in(dir.path).size(), 2u) << "no temporary file left";
}

// Two entries may give tavrel one file name; the file holds the later one
// that tavrel decodes, so that is the one an input of that name replaces.
TEST(PackRebuild, ReplacesTheEntryWhoseFileTavrelLeaves) {
    const std::vector<std::int16_t> quiet(280, 0);
    const bytes wv3 = testkit::encode_wv3(quiet, 1, 22050);
    const bytes wv5a = testkit::encode_wv5a(quiet, 1, 22050);
    bytes three_channels = wv3;
    // The channel count of a WV3.0 entry is at byte 10. The size of the entry is left as it was,
    // so the refusal comes only when it is decoded.
    write_u16le(&three_channels[10], 3);  // passes the size check, refused by the decoder
    const struct {
        const char* what;
        std::vector<fl4_file> files;
        // Index of the entry that must change. In the last two cases it is 0, because the later
        // entry gives tavrel no WAV to write over the first one's.
        std::size_t replaced;
    } cases[] = {
        {"the later of two sounds", {{"song.wv3", wv3}, {"song.wv5", wv5a}}, 1},
        {"a later entry that is no sound", {{"song.wv3", wv3}, {"song.txt", bytes(40, 'x')}}, 0},
        {"a later sound that is refused", {{"song.wv5", wv5a}, {"song.wv3", three_channels}}, 0},
    };
    for (const auto& c : cases) {
        scratch_dir dir;
        const bytes game = make_fl4(c.files);
        put(dir.path / "game.fl4", game);
        put(dir.path / "song.wav", tune_wav(0.2, 1, 22050));
        const run_result r = pack({"r.fl4", "--from", "game.fl4", "song.wav"}, dir.path);
        ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
        const archive_view before = view(game);
        const archive_view after = view(read_bytes(dir.path / "r.fl4"));
        ASSERT_EQ(after.entries.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Equality is compared with a condition, which checks both directions at once: the
            // chosen entry must differ and the others must not.
            EXPECT_EQ(after.entries[i].data == before.entries[i].data, i != c.replaced)
                << c.what << ", entry " << i;
        }
    }
}

// An input gives back the file tavrel wrote: matched by its path from the
// working folder however it is spelled, else by its name when one written
// file has it.
TEST(PackRebuild, GivesBackTheFileTavrelWrote) {
    scratch_dir dir;
    scratch_dir elsewhere;
    const std::vector<std::int16_t> quiet(280, 0);
    // dup.wv3 and ./dup.wv5 both end up as dup.wav, where the later one stays. The two x entries
    // lie in different folders and share only their last name. title has a folder but a name of
    // its own.
    const std::vector<fl4_file> files = {
        {"bgm/title.wv3", testkit::encode_wv3(quiet, 1, 22050)},
        {"./solo.wv3", testkit::encode_wv3(quiet, 1, 22050)},
        {"dup.wv3", testkit::encode_wv3(quiet, 1, 22050)},
        {"./dup.wv5", testkit::encode_wv5a(quiet, 2, 11025)},
        {"se/x.wv3", testkit::encode_wv3(quiet, 1, 22050)},
        {"bgm/x.wv5", testkit::encode_wv5a(quiet, 1, 22050)},
    };
    const bytes game = make_fl4(files);
    put(dir.path / "game.fl4", game);
    fs::create_directories(dir.path / "bgm");
    fs::create_directories(dir.path / "se");
    // Run in the directory of the game itself, so the files lie where the entry names put them and
    // the inputs below can be given by the same paths.
    ASSERT_EQ(run_program(TAVREL_EXE, {"game.fl4"}, dir.path).exit_code, 0);
    const bytes edit = tune_wav(0.2, 1, 22050);
    for (const char* f : {"bgm/title.wav", "solo.wav", "dup.wav", "se/x.wav", "bgm/x.wav"}) {
        put(dir.path / f, edit);
    }
    // Outside the working folder, so no path fits and only the name is left to match by. title.wav
    // fits one written file, x.wav fits two.
    put(elsewhere.path / "title.wav", edit);
    put(elsewhere.path / "x.wav", edit);
    // Leaves the working folder and comes back by its name, so the path looks foreign until it is
    // resolved.
    const std::string up = "../" + dir.path.filename().string() + "/";
    const struct {
        std::string input;
        // Empty when the run has to be refused because the input fits more than one file.
        std::optional<std::size_t> replaced;
        // The warning expected for dup.wav is a second proof of the choice: only the later of the
        // two entries is stereo at 11025 Hz.
        std::string err;
    } cases[] = {
        {"bgm/title.wav", 0, ""},
        {"bgm/./title.wav", 0, ""},
        {(dir.path / "bgm/title.wav").string(), 0, ""},
        {(elsewhere.path / "title.wav").string(), 0, ""},
        {"solo.wav", 1, ""},
        {up + "solo.wav", 1, ""},
        {"dup.wav", 3,
         "tavrel-pack: dup.wav: warning: 22050 Hz mono, the entry it replaces had 11025 Hz "
         "stereo\n"},
        {"se/x.wav", 4, ""},
        {"bgm/x.wav", 5, ""},
        {(elsewhere.path / "x.wav").string(), std::nullopt,
         "tavrel-pack: " + (elsewhere.path / "x.wav").string() +
             ": its name fits several files of sound entries of game.fl4 (se/x.wav, bgm/x.wav): "
             "give the one of them meant\n"},
    };
    for (const auto& c : cases) {
        // Each case starts without an output, since an existing one would be refused without
        // --force. Removing a file that is not there is no error.
        fs::remove(dir.path / "r.fl4");
        const run_result r = pack({"r.fl4", "--from", "game.fl4", c.input}, dir.path);
        EXPECT_EQ(r.err, c.err) << c.input;
        EXPECT_EQ(r.exit_code, c.replaced ? 0 : 1) << c.input;
        if (!c.replaced) {
            // A refused case must not leave an output; the comparison of entries is then passed
            // over.
            EXPECT_FALSE(fs::exists(dir.path / "r.fl4")) << c.input;
            continue;
        }
        const archive_view before = view(game);
        const archive_view after = view(read_bytes(dir.path / "r.fl4"));
        ASSERT_EQ(after.entries.size(), files.size()) << c.input;
        for (std::size_t i = 0; i < files.size(); ++i) {
            // The index is compared with the case's own, so a run that replaced a further entry of
            // the same name would fail here too.
            EXPECT_EQ(after.entries[i].data == before.entries[i].data, i != *c.replaced)
                << c.input << ", entry " << i;
        }
    }
}

// A WAV of another channel count than its entry's comes back from tavrel as
// a WAV that tavrel-pack takes again: the block align follows the channels.
TEST(PackRebuild, AnotherChannelCountRoundTrips) {
    const struct {
        std::uint16_t entry_channels;
        std::uint16_t wav_channels;
        const char* had;
        const char* now;
    } cases[] = {{1, 2, "mono", "stereo"}, {2, 1, "stereo", "mono"}};
    for (const auto& c : cases) {
        scratch_dir dir;
        // Two blocks per channel, so the game's sound has the same duration whether it is mono or
        // stereo.
        const std::vector<std::int16_t> quiet(280 * c.entry_channels, 0);
        put(dir.path / "game.fl4",
            make_fl4({{"song.wv3", testkit::encode_wv3(quiet, c.entry_channels, 22050)}}));
        put(dir.path / "song.wav", tune_wav(0.2, c.wav_channels, 22050));
        const run_result first = pack({"r.fl4", "--from", "game.fl4", "song.wav"}, dir.path);
        EXPECT_EQ(first.err, std::string("tavrel-pack: song.wav: warning: 22050 Hz ") + c.now +
                                 ", the entry it replaces had 22050 Hz " + c.had + "\n");
        ASSERT_EQ(first.exit_code, 0);
        // Extracts in the same directory and so writes over song.wav. From here on that name holds
        // what tavrel made, not the tune put there before.
        ASSERT_EQ(run_program(TAVREL_EXE, {"r.fl4"}, dir.path).exit_code, 0);
        const bytes extracted = read_bytes(dir.path / "song.wav");
        ASSERT_GE(extracted.size(), 44u);
        EXPECT_EQ(read_u16le(&extracted[22]), c.wav_channels) << c.now;
        // Two bytes per sample times the channels, at byte 32 of the header. A value carried over
        // from the old entry would be 2 for a stereo file that needs 4, and the file would
        // contradict itself.
        EXPECT_EQ(read_u16le(&extracted[32]), 2 * c.wav_channels) << c.now << ": block align";
        // The second round uses the rebuilt archive as the game. No warning is expected now,
        // because entry and input have the same channel count.
        const run_result again = pack({"r2.fl4", "--from", "r.fl4", "song.wav"}, dir.path);
        EXPECT_EQ(again.err, "") << c.now;
        EXPECT_EQ(again.exit_code, 0) << c.now;
    }
}

// A name the game spells in code page 932 is matched by the file tavrel
// writes for it, whether that file's name holds the bytes or their UTF-8.
TEST(PackRebuild, MatchesNamesAsTavrelWritesThem) {
    if (emulated) {
        GTEST_SKIP() << "no locales or converters for the emulated C library";
    }
    const std::string battle_sjis = "\x90\xED\x93\xAC";          // 戦闘
    const std::string battle_utf8 = "\xE6\x88\xA6\xE9\x97\x98";  // 戦闘
    child_limits utf8;
    utf8.locale = "C.UTF-8";
    // The same name as a file, once in the game's own bytes and once in UTF-8. The entry must be
    // found from either.
    for (const std::string& file : {battle_sjis, battle_utf8}) {
        scratch_dir dir;
        const std::vector<std::int16_t> quiet(280, 0);
        put(dir.path / "game.fl4",
            make_fl4({{battle_sjis + ".wv3", testkit::encode_wv3(quiet, 1, 22050)}}));
        put(dir.path / (file + ".wav"), tune_wav(0.2, 1, 22050));
        const run_result r = pack({"r.fl4", "--from", "game.fl4", file + ".wav"}, dir.path, utf8);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(r.exit_code, 0);
        const archive_view v = view(read_bytes(dir.path / "r.fl4"));
        ASSERT_EQ(v.entries.size(), 1u);
        // The entry keeps the game's spelling in both rounds; the input's name is used to find it
        // and not to rename it.
        EXPECT_EQ(v.entries[0].name, battle_sjis + ".wv3");
        // 38 + 2 × 72 = 182 bytes is the old entry, a header and two blocks for 280 samples. The
        // tune has 4410, so a larger entry shows that it really was replaced.
        EXPECT_GT(v.entries[0].data.size(), 38u + 72u * 2);
    }
}

// The sample that `make sample` packs, rebuilt with one job and with eight:
// the same archive and the same messages.
TEST(PackJobs, TheSampleAsOneJobPacksIt) {
    if (emulated) {
        GTEST_SKIP() << "make_sample is built for the emulated host";
    }
    scratch_dir dir;
    // Writes the base archive and the folder of tunes that the rest of the test uses.
    ASSERT_EQ(run_program(MAKE_SAMPLE_EXE, {"."}, dir.path).exit_code, 0);
    std::vector<std::string> tunes;
    for (const auto& e : fs::recursive_directory_iterator(dir.path / "tune")) {
        if (e.is_regular_file()) {
            // Relative to the scratch directory with forward slashes, as the runs are started
            // there.
            tunes.push_back(fs::relative(e.path(), dir.path).generic_string());
        }
    }
    // The order in which a directory is walked is not specified. Sorting gives the inputs, and
    // with them the expected messages, a fixed order.
    std::sort(tunes.begin(), tunes.end());
    // With too few inputs, eight jobs would have hardly anything to do side by side and the
    // comparison would prove little.
    ASSERT_GE(tunes.size(), 4u);
    std::vector<run_result> runs;
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> args{std::string("jobs-") + jobs + ".fl4", "--from", "base.fl4",
                                      "--jobs", jobs};
        args.insert(args.end(), tunes.begin(), tunes.end());
        runs.push_back(pack(args, dir.path));
        EXPECT_EQ(runs.back().exit_code, 0) << runs.back().err;
    }
    // Messages too must not depend on which encoding finishes first.
    EXPECT_EQ(runs[0].err, runs[1].err);
    const bytes one = read_bytes(dir.path / "jobs-1.fl4");
    // The tunes take more room than what they replace. This rules out that the two results are
    // equal only because neither run changed anything.
    EXPECT_GT(one.size(), read_bytes(dir.path / "base.fl4").size());
    EXPECT_EQ(one, read_bytes(dir.path / "jobs-8.fl4"));
}

}  // namespace
}  // namespace tavrel
