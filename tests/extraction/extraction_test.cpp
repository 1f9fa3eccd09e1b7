// The extraction layer in-process: the line's parts and endings against the
// console's texts written out here, the WAV bytes a sink is given against
// the decoders' own file, and the saves of hostile names judged by
// properties of their own (apart, nothing Windows refuses, unchanged where
// nothing needs a change) and by a handful of exact names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "extraction/extraction.h"
#include "names/names.h"
#include "support/expected_wav.h"
#include "support/test_support.h"
#include "tone.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using namespace tavrel::testing;
using extraction::ending;
using extraction::result;

// Several results share one ending, so the messages print the result's reason to tell which row
// failed. The results that only a save plan yields here (renamed, superseded, windows_outside,
// not_written) have no row, since they never end a console line in these tests.
TEST(ExtractionLine, EachResultEndsTheLineAsTavrelDoes) {
    struct line_case {
        result r;
        ending e;
        std::string text;
    };
    const line_case cases[] = {
        {result::done, ending::written, "\n"},
        {result::not_a_sound, ending::cannot_decode, not_decodable()},
        {result::outside_archive, ending::cannot_decode, not_decodable()},
        {result::no_memory, ending::left_open, ""},
        {result::leaves_folder, ending::cannot_write, not_written()},
        {result::name_too_long, ending::cannot_write, not_written()},
        {result::is_the_archive, ending::cannot_write, not_written()},
        {result::cannot_write, ending::cannot_write, not_written()},
    };
    for (const line_case& c : cases) {
        EXPECT_EQ(extraction::ending_of(c.r), c.e) << extraction::reason(c.r);
        EXPECT_EQ(std::string(extraction::ending_text(c.e)), c.text) << extraction::reason(c.r);
        // Every failure has words; success has none.
        EXPECT_EQ(extraction::reason(c.r).empty(), c.r == result::done);
    }
}

// The same 32 bits are printed two ways: hex as eight upper-case digits with leading zeros,
// decimal as a signed number. 0x7FFFFFFF is the last value that stays positive; one more,
// 0x80000000, gives -2147483648.
TEST(ExtractionLine, NumbersAsPrintfPrintsThem) {
    struct number_case {
        std::uint32_t value;
        const char* hex;
        const char* decimal;
    };
    const number_case cases[] = {
        {0, "00000000", "0"},
        {0xB156, "0000B156", "45398"},
        {0x7FFFFFFF, "7FFFFFFF", "2147483647"},
        {0x80000000, "80000000", "-2147483648"},
        {0xFFFFFFFF, "FFFFFFFF", "-1"},
    };
    for (const number_case& c : cases) {
        EXPECT_EQ(extraction::hex8(c.value).view(), c.hex);
        EXPECT_EQ(extraction::signed_decimal(c.value).view(), c.decimal);
    }
}

TEST(ExtractionLine, AnEntrysPartsAsATerminalShowsThem) {
    fl4::fl4_dir_entry record;
    // ESC followed by "[2J" would clear a terminal's screen. Only the ESC byte has to become '?';
    // the printable rest stays, so the name still reads as it was stored.
    const std::string name = sjis("戦闘") + "\x1b[2J.wv3";
    std::copy(name.begin(), name.end(), record.name_bytes.begin());
    // The name has no terminator in the record, so its length must be set by hand: 4 bytes of
    // Shift_JIS, 1 for ESC and 7 for "[2J.wv3" make 12.
    record.name_length = static_cast<std::uint8_t>(name.size());
    record.offset = 0xB156;
    record.size = 0x80000000;
    // The second argument picks the text's form: true gives UTF-8, false keeps the code page 932
    // bytes.
    const extraction::entry_line utf8 = extraction::line_of(record, true);
    // The UTF-8 form depends on the C library knowing code page 932, so it is checked only where
    // it does. The form below keeps the stored bytes and needs no such condition.
    if (c_library_converts_cp932()) {
        EXPECT_EQ(utf8.name.view(), "戦闘?[2J.wv3");
    }
    EXPECT_EQ(extraction::line_of(record, false).name.view(), sjis("戦闘") + "?[2J.wv3");
    EXPECT_EQ(utf8.offset.view(), "0000B156");
    EXPECT_EQ(utf8.size.view(), "-2147483648");
    // No code page 932 text: the bytes kept, the controls '?' all the same.
    EXPECT_EQ(extraction::shown("bad\x81\x07", true).view(), "bad\x81?");
}

TEST(ExtractionLine, TheHeadersLineForEachVerdict) {
    fl4::fl4_header header;
    // The count is shown as a signed number, so this one comes out as "-1 files".
    header.file_count = 0xFFFFFFFF;
    header.footer_size = 3071;
    const std::string path = "in/a.fl4";
    // A header line comes in pieces: lead, path, middle, number and tail. It only says whether the
    // path belongs in it, and the caller supplies the text; the number is optional and must be
    // tested before it is read. This joins them in the order the console shows them.
    const auto composed = [&path](const extraction::header_line& l) {
        return std::string(l.lead) + (l.path ? path : "") + std::string(l.middle) +
               (l.number ? std::string(l.number->view()) : "") + std::string(l.tail);
    };
    using fl4::header_verdict;
    EXPECT_EQ(composed(extraction::line_of(header_verdict::accepted, header)),
              path + sjis("：") + "-1 files\n");
    EXPECT_EQ(composed(extraction::line_of(header_verdict::not_fl4, header)),
              sjis("ファイル ") + path + sjis(" は FL4.0 アーカイブではありません.\n"));
    // This text has neither path nor number, so the pieces must also join up with both left out.
    EXPECT_EQ(composed(extraction::line_of(header_verdict::no_files, header)),
              sjis("アーカイブ内にファイルが見つかりません.\n"));
    EXPECT_EQ(composed(extraction::line_of(header_verdict::bad_footer, header)),
              sjis("フッタサイズが異常です（3071bytes）.\n"));
    // A file that cannot be opened has no header to judge, so this line comes from a call of its
    // own that takes no verdict.
    EXPECT_EQ(composed(extraction::cannot_open_line()), cannot_open(path));
    // The closing line follows a walk, never a refused header.
    EXPECT_EQ(extraction::closing_text(header_verdict::accepted), finished());
    for (const header_verdict refused :
         {header_verdict::not_fl4, header_verdict::no_files, header_verdict::bad_footer}) {
        EXPECT_EQ(extraction::closing_text(refused), "");
    }
}

// A buffer source that refuses every buffer.
void* refuse(std::size_t) {
    return nullptr;
}
// A buffer source is a pair of functions, one to get a buffer and one to give it back. As refuse
// never hands one out, there is nothing to free here.
void release_nothing(void*) {}

TEST(ExtractionEntry, ReadingGivesTheLinesCause) {
    const bytes sound = testkit::wv3_entry(1, 2, 22050, {});
    const bytes archive = testkit::make_fl4({{"a.wv3", sound}});
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::fl4_header header;
    // check_header also fills in `header`, which the reads below depend on, so the test stops here
    // if the archive is not accepted.
    ASSERT_EQ(fl4::check_header(source, header), fl4::header_verdict::accepted);
    fl4::fl4_dir_entry record;
    // The record is built by hand with just the place and size of the sound. Offset 0 is the
    // archive's first sound, not the start of the file, where the header lies.
    record.offset = 0;
    record.size = static_cast<std::uint32_t>(sound.size());
    fl4::entry_buffer heap;
    EXPECT_EQ(extraction::read(source, header, record, heap), result::done);
    EXPECT_EQ(bytes(heap.data(), heap.data() + heap.size()), sound);
    // The buffer below is given the address of this source, so the source has to live at least as
    // long as the buffer does.
    static constexpr buffer_source refusing{refuse, release_nothing};
    fl4::entry_buffer refused(&refusing);
    EXPECT_EQ(extraction::read(source, header, record, refused), result::no_memory);
    // A range as long as the whole archive that starts past the header must end beyond the file.
    // The buffer still holds the sound from the first read, and that must not turn the failure
    // into a success.
    record.size = static_cast<std::uint32_t>(archive.size());  // runs past the end
    EXPECT_EQ(extraction::read(source, header, record, heap), result::outside_archive);
}

// Keeps what it is given; refuses from its `fail_at`th write on.
struct kept_sink final : extraction::wav_sink {
    bytes got;
    // Counts the calls, refused ones included, so a test can see whether anything was tried after
    // a refusal.
    std::size_t writes = 0;
    // Counted from 0; the default is never reached, so a plain sink takes everything.
    std::size_t fail_at = SIZE_MAX;
    bool write(const std::uint8_t* data, std::size_t count) override {
        // The count before this call is compared, and the call is counted either way. With fail_at
        // 1 the first call compares 0 and is kept, the second compares 1 and is refused, and
        // `writes` ends at 2.
        if (writes++ >= fail_at) {
            return false;
        }
        got.insert(got.end(), data, data + count);
        return true;
    }
};

TEST(ExtractionEntry, TheSinkIsGivenTheWavFileTavrelWrites) {
    const std::vector<std::int16_t> tone = testkit::make_tone(300000, 2, 44100, 440);
    const bytes sounds[] = {
        testkit::encode_wv3(tone, 2, 44100),  // several stretches
        testkit::wv3_entry(2, 4, 44100, {}),  // no samples: the header alone
        testkit::wv5a_entry(1, 22050, 3, 1, {0x00, 0x03, 0x01, 0x02, 0x03}),
    };
    for (const bytes& sound : sounds) {
        const bytes file = wav_of(sound);
        // The size of the samples is found below by taking 44 from the file's size, which would
        // wrap round or point outside the file if it were shorter.
        ASSERT_GE(file.size(), 44u);
        kept_sink sink;
        sound_entry entry{};
        // Starts as the opposite of what is expected, so a true value can only come from decode.
        bool wrote = false;
        EXPECT_EQ(extraction::decode(sound.data(), static_cast<std::uint32_t>(sound.size()),
                                     nullptr, entry, &sink, &wrote),
                  result::done);
        EXPECT_TRUE(wrote);
        EXPECT_EQ(sink.got, file);
        const extraction::wav_fields f = extraction::fields_of(entry.header);
        EXPECT_EQ(f.data_size, file.size() - 44);
        // Without a sink the samples are the file's, little-endian.
        release_pcm(&entry);
        EXPECT_EQ(extraction::decode(sound.data(), static_cast<std::uint32_t>(sound.size()),
                                     nullptr, entry),
                  result::done);
        // pcm_size counts bytes, and the samples are compared as they lie in memory, which matches
        // the file on a little-endian machine. For the sound without samples both sides are empty.
        const auto* pcm = reinterpret_cast<const std::uint8_t*>(entry.pcm);
        EXPECT_EQ(bytes(pcm, pcm + entry.pcm_size), bytes(file.begin() + 44, file.end()));
        release_pcm(&entry);
    }
    // A refused write is the last one tried, and the file is not whole.
    kept_sink failing;
    // The header goes out as the first write and is kept; the first stretch of samples is refused.
    failing.fail_at = 1;
    sound_entry entry{};
    bool wrote = true;
    // The long tone has more stretches left after the refused one, so a decoder that carried on
    // would show up in the count of writes.
    const bytes& longest = sounds[0];
    // The result is still done, because it speaks of the sound and not of the file. A caller with
    // a sink must look at `wrote` as well to know that the file is whole.
    EXPECT_EQ(extraction::decode(longest.data(), static_cast<std::uint32_t>(longest.size()),
                                 nullptr, entry, &failing, &wrote),
              result::done);
    // The entry is used again for the junk below, so its samples are given back first.
    release_pcm(&entry);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(failing.writes, 2u);
    EXPECT_EQ(failing.got.size(), 44u);
    const bytes junk(10, 1);
    EXPECT_EQ(extraction::decode(junk.data(), 10, nullptr, entry, &failing, &wrote),
              result::not_a_sound);
    EXPECT_FALSE(wrote);
    // A failed decode leaves no samples behind, which is why no release follows it.
    EXPECT_EQ(entry.pcm, nullptr);
}

TEST(ExtractionEntry, TheWavHeadersFieldsReadBack) {
    wav_header h{};
    // These bytes fill offsets 22 to 27: two for the channels, four for the rate, low byte first.
    // 39 30 01 00 reads as 0x00013039, a rate that would come out as 0x3039 if only two bytes were
    // used.
    const std::uint8_t at22[] = {2, 0, 0x39, 0x30, 0x01, 0x00};  // 2 channels, 0x13039 Hz
    std::copy(std::begin(at22), std::end(at22), h.bytes.begin() + 22);
    // Two bytes at offset 32, low byte first: 7 + 1 * 256 = 263, or 0x107. Both are non-zero, so a
    // lost or swapped byte is noticed.
    h.bytes[32] = 7;
    h.bytes[33] = 1;
    // The four bytes at offset 40 read as 0x80000118. The top bit is set to show that the size
    // stays unsigned.
    const std::uint8_t size[] = {0x18, 0x01, 0x00, 0x80};
    std::copy(std::begin(size), std::end(size), h.bytes.begin() + 40);
    const extraction::wav_fields f = extraction::fields_of(h);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.sample_rate, 0x13039u);
    EXPECT_EQ(f.block_align, 0x107);
    EXPECT_EQ(f.data_size, 0x80000118u);
}

TEST(ExtractionEntry, TheLineThePageExpects) {
    const std::string long_part(255, 'x');
    struct expected_case {
        result decoded;
        std::string output;
        result line;
    };
    // A failed decode decides the line whatever the name is, so "../x.wav" is reported as not a
    // sound in the first row. Only a decoded sound has its name judged. Length is measured per
    // component: two parts of 255 bytes pass although the path has 511, while one folder of 256 is
    // too long.
    const expected_case cases[] = {
        {result::not_a_sound, "../x.wav", result::not_a_sound},
        {result::outside_archive, "x.wav", result::outside_archive},
        {result::no_memory, "x.wav", result::no_memory},
        {result::done, "bgm/x.wav", result::done},
        {result::done, "../x.wav", result::leaves_folder},
        {result::done, "/x.wav", result::leaves_folder},
        {result::done, long_part + "/" + long_part, result::done},
        {result::done, "a/" + long_part + "y/b.wav", result::name_too_long},
    };
    for (const expected_case& c : cases) {
        EXPECT_EQ(extraction::expected_line(c.decoded, c.output), c.line) << c.output;
    }
}

// --- the saves ------------------------------------------------------------------

struct save_row {
    // The path as tavrel would write it, before it is changed for Windows.
    std::string output;
    bool stored_bytes = false;  // the name kept its code page 932 bytes
    // How tavrel's own line for the entry ended. With anything but done there is no file, and the
    // plan is expected to save nothing for it.
    result line = result::done;
};

// Rows are added in order, so row i of a table is entry i of the plan, which the tests rely on
// when they compare the two.
extraction::save_plan plan_of(const std::vector<save_row>& rows) {
    extraction::save_plan plan;
    for (const save_row& r : rows) {
        plan.add(r.line, r.output, r.stored_bytes);
    }
    // Names can be settled only once the last one is known: an entry that needs no change keeps
    // its name even when an earlier one would become the same. So finish comes after the last add
    // and before the plan is read.
    plan.finish();
    return plan;
}

// The test's own model of what Windows makes of a name: letters of ASCII and
// the full-width ones in one case, "./" and doubled separators dropped.
std::string windows_spelling(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Plain char may be signed, and then a byte such as 0xEF would be negative and match none
        // of the tests below.
        const auto c = static_cast<unsigned char>(path[i]);
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c + 32);
        } else if (c == 0xEF && i + 2 < path.size() &&
                   static_cast<unsigned char>(path[i + 1]) == 0xBC &&
                   static_cast<unsigned char>(path[i + 2]) >= 0xA1 &&
                   static_cast<unsigned char>(path[i + 2]) <= 0xBA) {
            // U+FF21..FF3A, Ａ..Ｚ, as U+FF41..FF5A: EF BD 81..9A
            out += "\xEF\xBD";
            // Ａ is EF BC A1 and ａ is EF BD 81: the middle byte goes up by one, written above, and
            // the last goes down by 0x20.
            out += static_cast<char>(path[i + 2] - 0x20);
            // The other two bytes of the letter are already dealt with; the loop's own step passes
            // the first.
            i += 2;
        } else {
            out += path[i];
        }
    }
    return out;
}

// The test's own list of what Windows refuses in a component.
bool windows_takes(const std::string& component) {
    // The test for an empty component comes first because back() needs at least one character. The
    // limit of 255 counts bytes.
    if (component.empty() || component.size() > 255 || component.back() == '.' ||
        component.back() == ' ') {
        return false;
    }
    for (const char c : component) {
        // Without the cast, the bytes of UTF-8 letters could be negative and pass for control
        // characters.
        if (static_cast<unsigned char>(c) < 0x20 ||
            std::string("<>:\"\\|?*").find(c) != std::string::npos) {
            return false;
        }
    }
    // A device name counts up to the first dot, whatever follows: "aux.fl4.wav" gives "aux".
    // Without a dot the whole component is the stem.
    std::string stem = component.substr(0, component.find('.'));
    // Blanks before the dot do not hide a device: "CON .wav" gives "CON " and then "CON".
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (char& c : stem) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::set<std::string> devices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    return devices.count(stem) == 0;
}

// Empty parts are kept, so "a//b" gives "a", "" and "b", and windows_takes then turns down the
// doubled separator.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        // For the last part `end` is npos, and the length asked for is far too large; substr cuts
        // it at the end of the string.
        parts.push_back(path.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Hostile names that tavrel writes as files of their own, each kept for its
// own file: every save holds them apart, under names Windows takes.
TEST(ExtractionSaves, HostileNamesStayApartAndWindowsTakesThem) {
    const std::vector<save_row> rows = {
        // Not code page 932 text, differing only in such bytes.
        {"\xFD.wav", true},
        {"\xFE.wav", true},
        {"\xFF.wav", true},
        {"\xEF\xBB\xBF.wav", true},
        {"\x81.wav", true},
        {"\xA0.wav", true},
        // Letter case alone.
        {"Title.wav"},
        {"title.wav"},
        {"TITLE.wav"},
        {"bgm/A.wav"},
        {"BGM/a.wav"},
        {"\xEF\xBC\xA1.wav"},
        {"\xEF\xBD\x81.wav"},  // Ａ, ａ
        // What Windows refuses, and names that are already what it becomes.
        {"a<b>.wav"},
        {"a_b_.wav"},
        {"q?.wav"},
        {"q*.wav"},
        {"q_.wav"},
        {"pipe|.wav"},
        {"c\"o:l.wav"},
        {"ctl\x01\x1f.wav"},
        {"dots./x.wav"},
        {"blank /x.wav"},
        {"con.wav"},
        {"CON .wav"},
        {"aux.fl4.wav"},
        {"nul/x.wav"},
        {"com1.wav"},
        {"con_.wav"},
        {"lpt9.wav"},
        {"conin$/x.wav"},
        {"back\\slash.wav"},
        {"%81.wav"},
        {"x%FD.wav"},
        {"x\xFD.wav", true},
        // Spellings of one file, which tavrel writes once.
        {"./same.wav"},
        {"same.wav"},
        {"dir//same.wav"},
    };
    const extraction::save_plan plan = plan_of(rows);
    ASSERT_EQ(plan.size(), rows.size());
    // Two sets are compared: `files` holds the distinct files tavrel would write, `saved` the
    // names given out as Windows would see them. Equal sizes at the end mean that no file was
    // lost.
    std::set<std::string> files;  // tavrel's files, by their one spelling
    std::set<std::string> saved;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& path = plan.path(i);
        const result save = plan.save(i);
        // Any other result would mean a file of tavrel's that gets no save at all.
        ASSERT_TRUE(save == result::done || save == result::renamed || save == result::superseded)
            << rows[i].output << ": " << extraction::reason(save);
        EXPECT_TRUE(names::valid_utf8(path)) << rows[i].output;
        for (const std::string& part : components(path)) {
            EXPECT_TRUE(windows_takes(part)) << rows[i].output << " saved as " << path;
        }
        const std::string key = names::same_file_key(rows[i].output);
        // The insertion succeeds only for the first row with this key, so the winner is checked
        // once per file. "./same.wav" comes first and may still lose to "same.wav" after it, which
        // is why the check compares two facts and does not demand a win.
        if (files.insert(key).second) {
            EXPECT_EQ(plan.winner(i) == i, save != result::superseded);
        }
        // A superseded row carries the path of the row that replaced it, so entering it too would
        // look like a clash.
        if (save != result::superseded) {
            EXPECT_TRUE(saved.insert(windows_spelling(path)).second)
                << rows[i].output << " saved as " << path << " like another";
        }
        // A name that needs no change keeps it ('\\' is a separator to Windows).
        if (save == result::done) {
            // The expected path is built from the key and not from the row's own text, since a
            // name such as "./same.wav" loses its "./" without counting as renamed.
            std::string spelled = key;
            std::replace(spelled.begin(), spelled.end(), '\\', '/');
            EXPECT_EQ(path, spelled);
        }
    }
    // One surviving save for each distinct file: fewer would mean a lost sound, more would mean a
    // file saved twice.
    EXPECT_EQ(saved.size(), files.size());
}

TEST(ExtractionSaves, ExactNamesWhoWinsAndWhoIsLeftOut) {
    const std::string long_leaf = std::string(251, 'L') + ".wav";  // 255 bytes
    // The numbers beside the rows are their places in the plan. The table of expected results
    // below uses them as winners, so a row added in the middle shifts both.
    const std::vector<save_row> rows = {
        {"a?b.wav"},                                 // 0: renamed past the next one
        {"a_b.wav"},                                 // 1: unchanged, so it keeps its name
        {"x\x81.wav", true},                         // 2
        {"con.wav"},                                 // 3
        {"Mix.wav"},                                 // 4
        {"mix.wav"},                                 // 5
        {"dup.wav"},                                 // 6: superseded by 8
        {"dup.wav", false, result::not_a_sound},     // 7: writes nothing
        {"./dup.wav"},                               // 8
        {"..\\up.wav"},                              // 9: outside the folder on Windows
        {long_leaf},                                 // 10
        {std::string(251, 'l') + ".wav"},            // 11: no room for " (2)"
        {"bgm\\deep\\t.wav"},                        // 12
        {"gone.wav", false, result::leaves_folder},  // 13
        {std::string(100, '\x81') + ".wav", true},   // 14: 304 bytes once written %81
    };
    const extraction::save_plan plan = plan_of(rows);
    struct expected {
        result save;
        std::string path;
        // The row whose sound ends up under this name. A row is its own winner unless a later one
        // supersedes it, even when nothing is saved for it.
        std::size_t winner;
    };
    // In row 0 '?' becomes '_', but row 1 already owns a_b.wav unchanged, so " (2)" goes in before
    // the extension. Rows 4 and 5 differ only in case, and the earlier keeps its name. Row 11
    // clashes with row 10 in the same way, but 255 bytes and 4 for the suffix make 259, over the
    // limit, so it is left out and not shortened.
    const expected want[] = {
        {result::renamed, "a_b (2).wav", 0},  {result::done, "a_b.wav", 1},
        {result::renamed, "x%81.wav", 2},     {result::renamed, "con_.wav", 3},
        {result::done, "Mix.wav", 4},         {result::renamed, "mix (2).wav", 5},
        {result::superseded, "dup.wav", 8},   {result::not_written, "", 7},
        {result::done, "dup.wav", 8},         {result::windows_outside, "", 9},
        {result::done, long_leaf, 10},        {result::name_too_long, "", 11},
        {result::done, "bgm/deep/t.wav", 12}, {result::not_written, "", 13},
        {result::name_too_long, "", 14},
    };
    ASSERT_EQ(plan.size(), std::size(want));
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan.save(i), want[i].save) << rows[i].output;
        EXPECT_EQ(plan.path(i), want[i].path) << rows[i].output;
        EXPECT_EQ(plan.winner(i), want[i].winner) << rows[i].output;
    }
}

// Many names that Windows takes for one: each gets the next free suffix,
// also past names that already hold one.
TEST(ExtractionSaves, ManyNamesForOneFileGetTheNextFreeSuffix) {
    // The second row holds suffix 3 from the start. Ab.wav clashes with ab.wav and takes 2; aB.wav
    // finds 2 and 3 taken and gets 4; AB.wav gets 5. The letters keep their case, though names are
    // compared without it.
    std::vector<save_row> rows = {{"ab.wav"}, {"ab (3).wav"}};
    for (const char* name : {"Ab.wav", "aB.wav", "AB.wav"}) {
        rows.push_back({name});
    }
    const extraction::save_plan plan = plan_of(rows);
    const char* want[] = {"ab.wav", "ab (3).wav", "Ab (2).wav", "aB (4).wav", "AB (5).wav"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(plan.path(i), want[i]);
    }
}

}  // namespace
}  // namespace tavrel
