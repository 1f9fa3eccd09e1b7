// The archive walk in-process: header checks, directory records, the three
// traces of an entry, output names and where files may be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "names/names.h"
#include "support/expected_wav.h"
#include "support/test_support.h"
#include "support/walk_in_process.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

namespace fs = std::filesystem;
using namespace tavrel::testing;
using testkit::append;
using testkit::fl4_dir_record;
using testkit::fl4_file;
using testkit::fl4_header;
using testkit::make_fl4;

// Header-only sounds of both formats, each decoding to a 44-byte file.
bytes empty_wv3() {
    // An entry with no sample data, 38 bytes long. The tests below count on that length as a
    // literal, so a second entry of a two-sound archive is expected at offset 38.
    return testkit::wv3_entry(1, 2, 22050, {});
}
bytes empty_wv5a() {
    return testkit::wv5a_entry(2, 44100, 0, 0, {});
}

// One archive and the text its walk must print. No case may leave a file, not even those that pass
// the header checks, because their one entry has size 0 and cannot be decoded.
struct header_case {
    const char* what;
    bytes archive;
    std::string expected;  // the whole console output
};

// Puts 3072 zero bytes and one directory record behind `head`. The footer offset in the header
// must equal the length of `head` as passed in, or the walk looks for the record elsewhere. With a
// bare 28-byte header and footer offset 28, the record lands at 28 + 3072 = 3100.
bytes with_footer_and_record(bytes head, std::uint32_t offset, std::uint32_t size,
                             const std::string& name) {
    head.resize(head.size() + 3072, 0);
    append(head, fl4_dir_record(offset, size, name));
    return head;
}

// Each faulty header ends the walk with a single message, without a count line or closing text.
// The case with count 0 and footer size 3071 breaks two rules at once, so its message shows which
// test comes first.
TEST(WalkHeader, ChecksRunInOrderAndEndTheWalk) {
    const std::string not_fl4 = sjis("ファイル a.fl4 は FL4.0 アーカイブではありません.\n");
    bytes fl4_then_x = fl4_header(0, 3072, 28, 1);
    fl4_then_x[5] = 'X';
    bytes short_archive = fl4_header(0, 3072, 28, 1);
    short_archive.resize(27);
    bytes lower = fl4_header(0, 3072, 28, 1);
    lower[0] = 'f';
    bytes any_bytes_6_7 = with_footer_and_record(fl4_header(0, 3072, 28, 1), 0, 0, "e");
    any_bytes_6_7[6] = 0xFF;
    any_bytes_6_7[7] = 0xFF;

    // The footer size is tested only against a minimum: 3071 is refused, 3072 accepted. It does
    // not place the directory either, since with 0xFFFFFFFF the record is still found at 28 +
    // 3072.
    const header_case cases[] = {
        {"empty file", {}, not_fl4},
        {"27 bytes with the magic", short_archive, not_fl4},
        {"non-zero sixth byte", fl4_then_x, not_fl4},
        {"lower-case magic", lower, not_fl4},
        {"no files, count tested before footer", fl4_header(0, 3071, 28, 0),
         sjis("アーカイブ内にファイルが見つかりません.\n")},
        {"footer one byte short", fl4_header(0, 3071, 28, 1),
         sjis("フッタサイズが異常です（3071bytes）.\n")},
        {"footer size 0", fl4_header(0, 0, 28, 1), sjis("フッタサイズが異常です（0bytes）.\n")},
        {"smallest footer accepted", with_footer_and_record(fl4_header(0, 3072, 28, 1), 0, 0, "e"),
         count_line("a.fl4", 1) + entry_line("e", 0, 0) + not_decodable() + finished()},
        {"huge footer size bounds nothing",
         with_footer_and_record(fl4_header(0, 0xFFFFFFFF, 28, 1), 0, 0, "e"),
         count_line("a.fl4", 1) + entry_line("e", 0, 0) + not_decodable() + finished()},
        {"bytes 6 and 7 are not looked at", any_bytes_6_7,
         count_line("a.fl4", 1) + entry_line("e", 0, 0) + not_decodable() + finished()},
    };
    for (const header_case& c : cases) {
        scratch_dir dir;
        EXPECT_EQ(walk_archive(dir.path, c.archive), c.expected) << c.what;
        EXPECT_TRUE(files_in(dir.path).empty()) << c.what;
    }
}

TEST(WalkHeader, ArchivePathIsPrintedUnchanged) {
    scratch_dir dir;
    // The two Shift_JIS characters here have 0x5C, the backslash, as their second byte. Code that
    // treated such a byte as a separator or escape would alter the printed path.
    const std::string path = "C:\\Games\\\x83\x5C\x95\x5C dir\\bgm.fl4";
    EXPECT_EQ(walk_archive(dir.path, fl4_header(0, 3072, 28, 0), path),
              sjis("アーカイブ内にファイルが見つかりません.\n"));
    // Five zero bytes fail the magic test, whose message holds the path. Only the text around it
    // goes through sjis(); the path is joined in as raw bytes, because it is Shift_JIS already.
    EXPECT_EQ(walk_archive(dir.path, bytes(5, 0), path),
              sjis("ファイル ") + path + sjis(" は FL4.0 アーカイブではありません.\n"));
}

// Mixes entries that decode with entries that do not, so a refused one must neither end the walk
// nor shift the offsets of those after it.
TEST(Walk, ListsEveryEntryAndWritesEachDecodedOne) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    const bytes wv5a = empty_wv5a();
    const std::vector<fl4_file> files = {
        {"opening.theme.wv3", wv3},
        {"\x83\x5C\x95\x5C.bgm", wv5a},  // Shift_JIS name with 0x5C trail bytes
        {"broken.bin", bytes{'n', 'o', 'p', 'e', 0, 0}},
        {"ends.with.dot.", wv5a},
        {"empty", {}},
    };
    const bytes archive = make_fl4(files, 28);
    std::string expected = count_line("a.fl4", 5);
    std::uint32_t offset = 0;
    for (const fl4_file& f : files) {
        const auto size = static_cast<std::uint32_t>(f.data.size());
        // Compared by content, so the four stray letters of broken.bin and the empty entry are the
        // two expected to be refused.
        const bool decodes = f.data == wv3 || f.data == wv5a;
        expected += entry_line(f.name, offset, size) + (decodes ? written : not_decodable());
        offset += size;
    }
    expected += finished();
    EXPECT_EQ(walk_archive(dir.path, archive), expected);

    std::vector<std::pair<std::string, bytes>> want = {
        {stored_name(running_on_windows, "\x83\x5C\x95\x5C.wav"), wav_of(wv5a)},
        {"ends.with.dot.wav", wav_of(wv5a)},
        {"opening.theme.wav", wav_of(wv3)},
    };
    // The lists are compared position by position, and the stored form of the Shift_JIS name
    // depends on the platform, so its place in the order cannot be written down in advance.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_in(dir.path), want);
    // 44 bytes are a plain WAV header with no samples: 12 for RIFF, 24 for the format chunk and 8
    // for the head of the data chunk.
    EXPECT_EQ(wav_of(wv3).size(), 44u);
}

TEST(Walk, DataBaseMovesTheEntriesButNotThePrintedOffset) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    // The sound lies at 0x40; its record says 0x30 and data_base adds 0x10.
    bytes archive = fl4_header(0x10, 3072, 0x40 + static_cast<std::uint32_t>(wv3.size()), 1);
    // The filler is not zero and not a sound. A walk that forgot data_base would start at 0x30,
    // read 0xEE bytes and refuse the entry.
    archive.resize(0x40, 0xEE);
    append(archive, wv3);
    // The header was given footer offset 0x40 + 38 = 102, which is the archive's length at this
    // point, so the footer has to be added now and not before the sound.
    archive = with_footer_and_record(archive, 0x30, static_cast<std::uint32_t>(wv3.size()), "m.x");
    EXPECT_EQ(walk_archive(dir.path, archive),
              count_line("a.fl4", 1) + entry_line("m.x", 0x30, 38) + written + finished());
    EXPECT_EQ(read_bytes(dir.path / "m.wav"), wav_of(wv3));
}

// Both names turn into song.wav. The two sounds have no samples but differ in their format values,
// so their WAV headers tell which one was kept.
TEST(Walk, LaterEntryOfTheSameOutputNameWins) {
    scratch_dir dir;
    const bytes first = testkit::wv3_entry(1, 2, 11025, {});
    const bytes second = testkit::wv3_entry(2, 4, 48000, {});
    walk_archive(dir.path, make_fl4({{"song.a", first}, {"song.b", second}}));
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::pair<std::string, bytes>>{{"song.wav", wav_of(second)}}));
}

TEST(Walk, NameEndsAtItsFirstZeroByteButTheCursorSkipsAllOfIt) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    // The explicit length keeps what follows the zero byte: 4 + 1 + 9 = 14. The record is then 9 +
    // 14 = 23 bytes long, and a cursor moved by the visible 4 characters would miss the start of
    // next.y.
    const std::string name("ab.c\0ignored.x", 14);
    const bytes archive = make_fl4({{name, wv3}, {"next.y", wv3}});
    EXPECT_EQ(walk_archive(dir.path, archive), count_line("a.fl4", 2) + entry_line("ab.c", 0, 38) +
                                                   written + entry_line("next.y", 38, 38) +
                                                   written + finished());
    EXPECT_TRUE(fs::exists(dir.path / "ab.wav"));
    EXPECT_TRUE(fs::exists(dir.path / "next.wav"));
}

TEST(Walk, NamesWithoutADotGetWavAppended) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    const std::string longest_fitting(251, 'n');  // 251 + ".wav" is the longest file name here
    // Four entries give three files, because the empty name and the one starting with a zero byte
    // both become .wav and the later replaces the earlier.
    walk_archive(dir.path, make_fl4({{"plain", wv3},
                                     {"", wv3},
                                     {std::string("\0hidden", 7), wv3},
                                     {longest_fitting, wv3}}));
    const auto files = files_in(dir.path);
    // Must stop the test on failure, since the lines below index three elements.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, ".wav");  // the empty name, and the one that starts with zero
    EXPECT_EQ(files[1].first, longest_fitting + ".wav");
    EXPECT_EQ(files[2].first, "plain.wav");
}

// A count with its top bit set must not be taken for "no files": the walk still handles the one
// record there is, then ends normally when the next would lie outside the archive.
TEST(Walk, FieldsOf2To31AndAboveShowAsNegative) {
    scratch_dir dir;
    // file_count 0x80000001 with one record present; the entry claims 3 GiB.
    bytes archive =
        with_footer_and_record(fl4_header(0, 3072, 28, 0x80000001u), 0, 0xC0000000u, "big.x");
    EXPECT_EQ(walk_archive(dir.path, archive), count_line("a.fl4", 0x80000001u) +
                                                   entry_line("big.x", 0, 0xC0000000u) +
                                                   not_decodable() + finished());
    // Checks the helper itself. Without this, the walk and count_line could both print the
    // unsigned number and still agree.
    EXPECT_NE(count_line("a.fl4", 0x80000001u).find("-2147483647"), std::string::npos);
}

TEST(Walk, EntryOutsideTheArchiveIsNotDecodable) {
    const bytes wv3 = empty_wv3();
    // The sound is the archive's last 38 bytes, after the directory; the
    // record is 9 + 3 bytes long, so the sound starts at 28 + 3072 + 12.
    const std::uint32_t sound_at = 28 + 3072 + 12;
    // `offset` is the value stored in the record, before data_base is added. `inside` says whether
    // the whole range lies in the archive, which also decides if a file is expected.
    struct entry_case {
        const char* what;
        std::uint16_t data_base;
        std::uint32_t offset;
        std::uint32_t size;
        bool inside;
    };
    // The archive ends at 3112 + 38 = 3150. The last two cases would wrap in 32 bits: 0xFFFFFFF0 +
    // 0x20 gives 16, and 3112 + 0xFFFFFFFF gives 3111, both positions inside the archive, so the
    // range has to be tested in wider arithmetic.
    const entry_case cases[] = {
        {"ends at the last byte", 0, sound_at, 38, true},
        {"data_base counted in", 0x10, sound_at - 0x10, 38, true},
        {"one byte past the end", 0, sound_at, 39, false},
        {"starts past the end", 0, sound_at + 38, 0, false},
        {"offset plus data_base past 4 GiB", 0x20, 0xFFFFFFF0u, 38, false},
        {"size of 4 GiB", 0, sound_at, 0xFFFFFFFFu, false},
    };
    for (const entry_case& c : cases) {
        bytes archive = fl4_header(c.data_base, 3072, 28, 1);
        archive.resize(28 + 3072, 0);
        append(archive, fl4_dir_record(c.offset, c.size, "x.y"));
        append(archive, wv3);
        // The offsets in the table rest on this layout. If a record or sound changed length, the
        // cases would test other limits than they name.
        ASSERT_EQ(archive.size(), sound_at + 38u);
        scratch_dir dir;
        EXPECT_EQ(walk_archive(dir.path, archive),
                  count_line("a.fl4", 1) + entry_line("x.y", c.offset, c.size) +
                      (c.inside ? written : not_decodable()) + finished())
            << c.what;
        EXPECT_EQ(files_in(dir.path).size(), c.inside ? 1u : 0u) << c.what;
    }
}

// A record that does not fit ends the walk without an entry line of its own, yet the closing text
// still follows. The count line shows what the header claims, not how many records were found.
TEST(Walk, RecordsOutsideTheArchiveEndTheWalk) {
    const bytes wv3 = empty_wv3();
    bytes two_records = make_fl4({{"a.x", wv3}, {"b.x", wv3}});
    struct walk_case {
        const char* what;
        bytes archive;
        std::string expected_entries;
    };
    bytes more_claimed = two_records;
    more_claimed[18] = 200;  // file_count 200, 2 records present
    bytes name_cut = two_records;
    name_cut.pop_back();  // the last name's final byte is missing
    bytes head_cut = two_records;
    // The last record has 9 + 3 = 12 bytes and loses 9, so 3 of its head bytes remain.
    head_cut.resize(head_cut.size() - 4 - 5);             // inside the last record's 9 head bytes
    bytes wrapped = fl4_header(0, 3072, 0xFFFFF400u, 1);  // 32-bit sum would wrap to 0
    append(wrapped, fl4_dir_record(0, 28, "header.x"));
    // The last record is its nine head bytes and ends the file.
    const bytes empty_name_last = make_fl4({{"a.x", wv3}, {"", {}}});
    bytes footer_only = two_records;
    footer_only.resize(28 + 2 * 38 + 3072);  // cut right after the footer
    const std::string a = entry_line("a.x", 0, 38) + written;
    const walk_case cases[] = {
        {"count larger than the records present", more_claimed,
         a + entry_line("b.x", 38, 38) + written},
        {"name runs past the end", name_cut, a},
        {"record head runs past the end", head_cut, a},
        {"directory start beyond 4 GiB", wrapped, ""},
        {"last record with an empty name ends the file", empty_name_last,
         a + entry_line("", 38, 0) + not_decodable()},
        {"no record after the footer", footer_only, ""},
    };
    for (const walk_case& c : cases) {
        scratch_dir dir;
        // Reads the low two bytes of the count, low byte first. That is enough while the cases
        // here claim fewer than 65536 files.
        const std::uint32_t count = c.archive[18] | c.archive[19] << 8;
        EXPECT_EQ(walk_archive(dir.path, c.archive),
                  count_line("a.fl4", count) + c.expected_entries + finished())
            << c.what;
    }
}

TEST(Walk, OutputThatCannotBeWrittenIsReportedAndHarmsNothing) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    fs::create_directory(dir.path / "taken.wav");
    fs::create_directory(dir.path / "sub");
    // Points into the scratch folder on purpose: should the absolute name be accepted, abs.wav
    // would appear where the checks below can find it.
    const std::string absolute = (dir.path / "abs.x").string();
    const std::string too_long(255, 'L');  // no dot: 259 bytes, longer than a file name may be
    const std::vector<std::string> refused = {"taken.x", "../escaped.x", absolute, "missing/dir.x",
                                              too_long};
    std::vector<fl4_file> files;
    for (const std::string& name : refused) {
        files.push_back({name, wv3});
    }
    // Comes after the five refused names, at offset 5 * 38 = 190, to show that the walk goes on
    // and that a subfolder which already exists may be written to.
    files.push_back({"sub/inner.x", wv3});

    std::string expected = count_line("a.fl4", 6);
    std::uint32_t offset = 0;
    for (const std::string& name : refused) {
        expected += entry_line(name, offset, 38) + not_written();
        offset += 38;
    }
    expected += entry_line("sub/inner.x", offset, 38) + written + finished();
    EXPECT_EQ(walk_archive(dir.path, make_fl4(files)), expected);

    EXPECT_TRUE(fs::is_directory(dir.path / "taken.wav"));
    // Looks in the parent folder, which the file list of the scratch folder does not cover.
    EXPECT_FALSE(fs::exists(dir.path.parent_path() / "escaped.wav"));
    EXPECT_FALSE(fs::exists(dir.path / "abs.wav"));
    // Only the one good file; no temporary file is left behind.
    EXPECT_EQ(files_in(dir.path),
              (std::vector<std::pair<std::string, bytes>>{{"sub/inner.wav", wav_of(wv3)}}));
}

TEST(Walk, AnOlderFileOfTheSameNameIsReplaced) {
    scratch_dir dir;
    // The older file is longer than the 44 bytes that replace it, so any tail left from it would
    // show in the comparison.
    testkit::write_file((dir.path / "keep.wav").string(), bytes(1000, 7));
    EXPECT_EQ(walk_archive(dir.path, make_fl4({{"keep.x", empty_wv3()}})),
              count_line("a.fl4", 1) + entry_line("keep.x", 0, 38) + written + finished());
    EXPECT_EQ(read_bytes(dir.path / "keep.wav"), wav_of(empty_wv3()));
}

// The near entry starts at 0x800000F0, just past what a signed 32-bit position can hold, and the
// far one at 0x1000000F0, past an unsigned one. The far entry is listed first, so the walk must
// also go back in the file.
TEST(Walk, PositionsBeyond2And4GiBAreReached) {
    scratch_dir dir;
    const bytes wv3 = empty_wv3();
    // The entry lies past 4 GiB (offset + data_base), the directory past 3 GiB.
    const std::uint64_t entry_at = 0xFFFFFFF0ull + 0x100;
    const std::uint32_t footer_offset = 0xC0000000u;
    bytes record = fl4_dir_record(0xFFFFFFF0u, 38, "far.away.x");
    append(record, fl4_dir_record(0x7FFFFFF0u, 38, "near.x"));
    write_sparse(dir.path / "big.fl4", {{0, fl4_header(0x100, 3072, footer_offset, 2)},
                                        {0x7FFFFFF0ull + 0x100, wv3},
                                        {entry_at, wv3},
                                        {std::uint64_t{footer_offset} + 3072, record}});
    EXPECT_EQ(walk_file(dir.path, dir.path / "big.fl4", "big.fl4"),
              count_line("big.fl4", 2) + entry_line("far.away.x", 0xFFFFFFF0u, 38) + written +
                  entry_line("near.x", 0x7FFFFFF0u, 38) + written + finished());
    // The archive lies in the folder being listed and spans more than 4 GiB, so it has to go
    // before files_in collects names and contents.
    fs::remove(dir.path / "big.fl4");
    EXPECT_EQ(files_in(dir.path), (std::vector<std::pair<std::string, bytes>>{
                                      {"far.away.wav", wav_of(wv3)}, {"near.wav", wav_of(wv3)}}));
}

// `stays_inside` is the verdict on `output`, not on `name`: "../x" becomes "..wav", an ordinary
// file name, and is allowed.
struct name_case {
    const char* name;
    const char* output;
    bool stays_inside;
};

TEST(OutputName, ReplacesFromTheLastDotAndRefusesEscapes) {
    // A ".." component is refused even if the path would not leave the folder, as in the case that
    // enters a folder and steps back out once. Dots that are only part of a longer component, as
    // in "..a/b..c.x", are allowed. Under Windows a backslash separates components too, unless it
    // is the second byte of a Shift_JIS character.
    const name_case cases[] = {
        {"a.b.c", "a.b.wav", true},
        {"song.", "song.wav", true},
        {"plain", "plain.wav", true},
        {"", ".wav", true},
        {".hidden", ".wav", true},
        {"../up.x", "../up.wav", false},
        {"../x", "..wav", true},  // the last dot belongs to ".."
        {"a/../../b.x", "a/../../b.wav", false},
        {"/etc/passwd.x", "/etc/passwd.wav", false},
        {"dir/ok.x", "dir/ok.wav", true},
        {"..a/b..c.x", "..a/b..c.wav", true},
        {"sub/", "sub/.wav", true},
        {"\x83\x5C.wv3", "\x83\x5C.wav", true},            // "ソ": 0x5C is its second byte
        {"\x83\x5C..\\in.x", "\x83\x5C..\\in.wav", true},  // "ソ..\in.x": no ".." component
#ifdef _WIN32
        {"C:evil.x", "C:evil.wav", false},
        {"..\\up.x", "..\\up.wav", false},
        {"\\root.x", "\\root.wav", false},
        {"\x83\x5C\\..\\up.x", "\x83\x5C\\..\\up.wav", false},  // "ソ\..\up.x"
        {"\x83\x5C\\\\..\\up.x", "\x83\x5C\\\\..\\up.wav", false},
        {"\x83\x5C\x83\x5C\\..", "\x83\x5C\x83\x5C\\..wav", true},
#else
        {"..\\up.x", "..\\up.wav", true},  // '\' is an ordinary byte here
        {"\x83\x5C/../up.x", "\x83\x5C/../up.wav", false},
#endif
    };
    for (const name_case& c : cases) {
        const names::file_name f = names::output_name(c.name, false);
        EXPECT_EQ(f.view(), c.output) << c.name;
        EXPECT_EQ(names::stays_in_working_directory(f.view()), c.stays_inside) << c.name;
    }
}

}  // namespace
}  // namespace tavrel
