// The rules of putting sounds back, in-process on archives made in memory:
// which entry an input replaces and what is said when none or several fit,
// the memo that decodes shared bytes once, the block align of a replacement,
// and the rebuild's use of its supplier. In-process, so it runs under Wine
// too, where names are walked by characters of code page 932.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "names/names.h"
#include "putback/putback.h"
#include "support/counted_source.h"
#include "support/test_support.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using testkit::bytes;

// A sound tavrel decodes, and bytes it does not.
const bytes& a_sound() {
    // The static is encoded on the first call, and later calls return the same bytes. It is WV5A
    // data whatever the entry is called: the cases below put it under .wv3 names too, so whether
    // an entry decodes follows from its bytes and not from its extension.
    static const bytes s = testkit::encode_wv5a(std::vector<std::int16_t>(8, 0), 1, 22050);
    return s;
}
const bytes not_a_sound = {'t', 'e', 'x', 't'};

// An archive in memory, opened for putting back.
struct opened {
    // Declared before source, because members are initialised in this order and source is given
    // this member's data pointer. Swapped, source would be built from a vector that does not exist
    // yet.
    bytes archive;
    fl4::memory_source source{nullptr, 0};
    putback::game game;
    putback::messages said;
    // Starts as a failure, so a test that expects done passes only through what open_game
    // returned.
    putback::verdict how = putback::verdict::no_memory;

    // source must take its pointer and size from the member archive, not from the parameter a,
    // which has been moved from by then.
    explicit opened(bytes a) : archive(std::move(a)), source(archive.data(), archive.size()) {
        how = putback::open_game(source, "game.fl4", false, game, said);
    }
};

// "f12/x.wv3": built by appending, as GCC 12 warns wrongly (-Wrestrict) about
// a literal + std::string + literal.
std::string in_folder(char letter, int i, const char* file) {
    std::string path(1, letter);
    path += std::to_string(i);
    // file brings its own leading slash: 'f', 12 and "/x.wv3" give "f12/x.wv3".
    path += file;
    return path;
}

// decodes chooses the bytes stored under the name; the name itself plays no part in that choice.
struct entry {
    std::string name;
    bool decodes = true;
};

// Files go in in list order, so an entry's index in the list is also the record number that the
// tests expect back.
bytes archive_of(const std::vector<entry>& entries) {
    std::vector<testkit::fl4_file> files;
    for (const entry& e : entries) {
        files.push_back({e.name, e.decodes ? a_sound() : not_a_sound});
    }
    return testkit::make_fl4(files);
}

// One input against one archive. With want set, the match must give that record and say nothing;
// without it, the match must fail with said as its one message.
struct match_case {
    const char* what;
    std::vector<entry> entries;
    std::string input;  // the path given, from the working folder
    std::optional<std::size_t> want;
    std::string said = {};  // when none fits
};

std::vector<match_case> match_cases() {
    // 251 bytes and the four of ".wv3" make 255; the WAV name made from it is just as long.
    const std::string long_stem(251, 'n');
    // The candidates' output names go between this and the closing piece. The test also reads the
    // expected verdict off the opening words "its name", so a change of wording here has to be
    // carried over there.
    const std::string several = "its name fits several files of sound entries of game.fl4 (";
    const std::string meant = "): give the one of them meant";
    return {
        {"in a folder", {{"se/title.wv3"}, {"bgm/title.wv3"}}, "bgm/title.wav", 1},
        {"another spelling of the entry's path", {{"./solo.wv3"}}, "solo.wav", 0},
        {"another spelling of the input's path", {{"bgm/solo.wv3"}}, "./bgm//solo.wav", 0},
        {"two entries, one file: the later", {{"dup.wv3"}, {"./dup.wv5"}, {"x.wv3"}}, "dup.wav", 1},
        {"the later writes nothing", {{"dup.wv3"}, {"dup.wv5", false}}, "dup.wav", 0},
        {"only a name that is no sound",
         {{"readme.txt", false}},
         "readme.wav",
         std::nullopt,
         "matches no sound entry of game.fl4"},
        {"a name cut at its zero byte", {{std::string("odd\0name.wv5", 12)}}, "odd.wav", 0},
        {"a name of 255 bytes", {{long_stem + ".wv3"}}, long_stem + ".wav", 0},
        {"by file name from another folder", {{"bgm/title.wv3"}}, "edits/title.wav", 0},
        {"by file name, two folders deep", {{"x.txt", false}, {"bgm/town/x.wv3"}}, "x.wav", 1},
        {"by file name, one file of two entries",
         {{"a/x.wv3"}, {"a/./x.wv5"}, {"b/x.wv3", false}},
         "elsewhere/x.wav",
         1},
        {"by file name, several files",
         {{"bgm/x.wv3"}, {"se/x.wv5"}, {"x.wv3", false}},
         "elsewhere/x.wav",
         std::nullopt,
         several + "bgm/x.wav, se/x.wav" + meant},
        {"the path decides before the name", {{"bgm/x.wv3"}, {"se/x.wv5"}}, "se/x.wav", 1},
        {"no file outside the working folder",
         {{"../up.wv3"}},
         "up.wav",
         std::nullopt,
         "matches no sound entry of game.fl4"},
        {"nothing of that name",
         {{"a.wv3"}},
         "b.wav",
         std::nullopt,
         "matches no sound entry of game.fl4"},
        // A 5C trail byte does not separate: "ソ" is 83 5C, "表" 95 5C.
        {"a 5C trail byte", {{"\x83\x5C.wv3"}, {"\x95\x5C.wv3"}}, "\x83\x5C.wav", 0},
        {"a 5C trail byte in a folder", {{"\x95\x5C/\x83\x5C.wv5"}}, "\x95\x5C/\x83\x5C.wav", 0},
    };
}

TEST(PutbackMatch, TheEntryWhoseFileTavrelWrites) {
    for (const match_case& c : match_cases()) {
        opened g(archive_of(c.entries));
        ASSERT_EQ(g.how, putback::verdict::done) << c.what;
        putback::messages said;
        // No case has 99 entries, so a match that reports done without setting record is caught
        // even where the wanted record is 0.
        std::size_t record = 99;
        const putback::verdict v =
            g.game.match(c.input, names::same_file_key(c.input), record, said);
        if (c.want) {
            EXPECT_EQ(v, putback::verdict::done) << c.what;
            EXPECT_EQ(record, *c.want) << c.what;
            EXPECT_TRUE(said.empty()) << c.what;
        } else {
            // The table holds no verdict of its own: a text that starts with "its name" stands for
            // several_entries, and the other refusals stand for no_entry.
            EXPECT_EQ(v, c.said.starts_with("its name") ? putback::verdict::several_entries
                                                        : putback::verdict::no_entry)
                << c.what;
            // An assertion rather than an expectation, as the next lines index said[0].
            ASSERT_EQ(said.size(), 1u) << c.what;
            EXPECT_EQ(said[0].file, c.input) << c.what;
            EXPECT_EQ(said[0].text, c.said) << c.what;
        }
    }
}

// The web page matches dropped files by name alone, from UTF-8 output names.
TEST(PutbackMatch, ByNameAloneWithoutAPath) {
    // Both town entries would be written as town.wav, in different folders, so that bare name is
    // ambiguous, while hit.wav belongs to record 2 alone.
    opened g(archive_of({{"bgm/town.wv3"}, {"se/town.wv5"}, {"se/hit.wv3"}}));
    putback::messages said;
    std::size_t record = 0;
    EXPECT_EQ(g.game.match("hit.wav", "hit.wav", record, said), putback::verdict::done);
    EXPECT_EQ(record, 2u);
    EXPECT_EQ(g.game.match("town.wav", "town.wav", record, said),
              putback::verdict::several_entries);
    // Names are compared as output names, extension included: "hit" is not "hit.wav".
    EXPECT_EQ(g.game.match("hit", "hit", record, said), putback::verdict::no_entry);
}

// However many files fit, the line lists ten of them and counts the rest.
TEST(PutbackMatch, AnErrorLineListsTenCandidatesThenCountsTheRest) {
    // The counts sit around the limit: 10 is the last that is listed in full, 11 the first that is
    // cut (11 - 10 = 1 more), and 5000 leaves 4990.
    const struct {
        int files;
        std::string tail;
    } cases[] = {{2, "f1/x.wav"},
                 {10, "f9/x.wav"},
                 {11, "f9/x.wav and 1 more"},
                 {5000, "f9/x.wav and 4990 more"}};
    for (const auto& c : cases) {
        std::vector<entry> entries;
        for (int i = 0; i < c.files; ++i) {
            entries.push_back({in_folder('f', i, "/x.wv3")});
        }
        opened g(archive_of(entries));
        putback::messages said;
        std::size_t record = 0;
        ASSERT_EQ(g.game.match("x.wav", "x.wav", record, said), putback::verdict::several_entries);
        std::string listed;
        // Candidates are expected in archive order, f0 to f9. Sorted by bytes, f10/x.wav would
        // come before f2/x.wav, and the case of 11 files would list it.
        for (int i = 0; i < std::min(c.files, 10); ++i) {
            listed += (i == 0 ? "" : ", ") + in_folder('f', i, "/x.wav");
        }
        // Above ten files, only the part of tail from " and" on is taken, such as " and 1 more";
        // the names before it come from the loop.
        const std::string more = c.files > 10 ? c.tail.substr(c.tail.find(" and")) : "";
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, "its name fits several files of sound entries of game.fl4 (" +
                                    listed + more + "): give the one of them meant")
            << c.files;
    }
}

TEST(PutbackMatch, AnEntryTakenTwiceIsRefused) {
    putback::replacements plan(3);
    putback::messages said;
    EXPECT_EQ(plan.take(2, "a/x.wav", said), putback::verdict::done);
    EXPECT_EQ(plan.take(0, "y.wav", said), putback::verdict::done);
    // Another spelling of the same path is refused because record 2 is already taken; the paths
    // themselves need not be equal for that.
    EXPECT_EQ(plan.take(2, "./a/x.wav", said), putback::verdict::entry_taken);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]), "./a/x.wav: replaces the same entry as a/x.wav");
    EXPECT_TRUE(plan.replaces(0) && plan.replaces(2) && !plan.replaces(1));
    // Asked after the refused take, this shows that the first input keeps the entry and that the
    // second did not overwrite it.
    EXPECT_EQ(plan.input_name(plan.input_of(2)), "a/x.wav");
}

// A source that counts the reads as large as the shared entry.
class counting_source final : public fl4::byte_source {
  public:
    counting_source(const bytes& b, std::size_t entry_size)
        : all_(b.data(), b.size()), entry_size_(entry_size) {}
    std::uint64_t size() const override { return all_.size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        // A read is recognised by its length alone, not by its position: a read of the same length
        // elsewhere in the archive would be counted as well.
        entry_reads += count == entry_size_ ? 1 : 0;
        return all_.read_at(pos, to, count);
    }
    // Mutable because read_at is const in the interface, yet has to count.
    mutable int entry_reads = 0;

  private:
    fl4::memory_source all_;
    std::size_t entry_size_;
};

// 100 records over the bytes of one entry: one decode, not a hundred.
TEST(PutbackMemo, RecordsSharingTheirBytesAreDecodedOnce) {
    const bytes sound = a_sound();
    // The directory: every record points at the one entry at data_base.
    std::vector<testkit::fl4_record> records;
    for (int i = 0; i < 100; ++i) {
        records.push_back(
            {0, static_cast<std::uint32_t>(sound.size()), in_folder('d', i, "/t.wv5")});
    }
    const bytes archive = testkit::fl4_with_records(sound, records);
    counting_source source(archive, sound.size());
    putback::game game;
    putback::messages said;
    ASSERT_EQ(putback::open_game(source, "game.fl4", false, game, said), putback::verdict::done);
    std::size_t record = 0;
    EXPECT_EQ(game.match("t.wav", "t.wav", record, said), putback::verdict::several_entries);
    for (int i = 0; i < 100; ++i) {
        const std::string input = in_folder('d', i, "/t.wav");
        ASSERT_EQ(game.match(input, input, record, said), putback::verdict::done);
        EXPECT_EQ(record, static_cast<std::size_t>(i));
        EXPECT_TRUE(game.sound_of(record).has_value());
    }
    EXPECT_EQ(source.entry_reads, 1);
}

// A record's bytes are its position and its size: two records at one
// position with different sizes are two sounds, whichever is asked first.
// Here the whole sound decodes, and one byte less does not.
TEST(PutbackMemo, RecordsAtOnePositionWithOtherSizesAreTwoSounds) {
    const bytes sound = a_sound();
    const auto size = static_cast<std::uint32_t>(sound.size());
    const bytes archive =
        testkit::fl4_with_records(sound, {{0, size, "whole.wv5"}, {0, size - 1, "cut.wv5"}});
    for (const bool whole_first : {true, false}) {
        opened g(archive);
        ASSERT_EQ(g.how, putback::verdict::done);
        putback::messages said;
        std::size_t record = 99;
        const auto matches = [&](const char* input) {
            return g.game.match(input, input, record, said) == putback::verdict::done;
        };
        if (whole_first) {
            EXPECT_TRUE(matches("whole.wav"));
            EXPECT_EQ(record, 0u);
        }
        EXPECT_FALSE(matches("cut.wav")) << "asked " << (whole_first ? "second" : "first");
        EXPECT_FALSE(g.game.known_sound(1).has_value());
        if (!whole_first) {
            EXPECT_TRUE(matches("whole.wav"));
            EXPECT_EQ(record, 0u);
        }
        EXPECT_TRUE(g.game.known_sound(0).has_value());
        EXPECT_TRUE(g.game.sound_of(0).has_value());
        EXPECT_FALSE(g.game.sound_of(1).has_value());
    }
}

// A data_base past the file's end puts every entry outside it: the archive
// opens with a warning about each, and no input replaces any of them.
TEST(PutbackOpen, ADataBasePastTheEndLeavesNoEntryToReplace) {
    const bytes sound = a_sound();
    const auto size = static_cast<std::uint32_t>(sound.size());
    bytes archive = testkit::fl4_with_records(sound, {{0, size, "a.wv5"}, {0, 0, "b.wv5"}}, 0);
    archive[8] = static_cast<std::uint8_t>(archive.size() + 1);  // data_base, one byte past
    archive[9] = static_cast<std::uint8_t>((archive.size() + 1) >> 8);
    opened g(archive);
    ASSERT_EQ(g.how, putback::verdict::done);
    const std::string outside = " lies outside the file; kept as it is, not decodable";
    ASSERT_EQ(g.said.size(), 2u);
    EXPECT_EQ(putback::line(g.said[0]), "game.fl4: warning: entry a.wv5" + outside);
    EXPECT_EQ(putback::line(g.said[1]), "game.fl4: warning: entry b.wv5" + outside);
    for (const char* input : {"a.wav", "b.wav"}) {
        putback::messages said;
        std::size_t record = 0;
        EXPECT_EQ(g.game.match(input, input, record, said), putback::verdict::no_entry) << input;
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(putback::line(said[0]),
                  std::string(input) + ": matches no sound entry of game.fl4");
    }
}

TEST(PutbackOpen, RefusalsAndWarningsAreAboutTheGame) {
    bytes outside = archive_of({{"a.wv5"}});
    // The record's size (after header, entry and footer, at byte 4 of the
    // record) made to run past the end.
    const std::size_t record_at = 28 + a_sound().size() + 3072;
    // The size is little-endian in bytes 4 to 7 of the record, so byte 7 is its highest. 0x7F
    // there makes the size at least 0x7F000000, over two thousand million bytes, whatever the
    // lower bytes hold.
    outside[record_at + 7] = 0x7F;
    opened g(outside);
    // One entry out of bounds does not refuse the archive: it opens with a warning, and only that
    // entry has no sound.
    EXPECT_EQ(g.how, putback::verdict::done);
    ASSERT_EQ(g.said.size(), 1u);
    EXPECT_EQ(putback::line(g.said[0]),
              "game.fl4: warning: entry a.wv5 lies outside the file; kept as it is, not "
              "decodable");
    EXPECT_FALSE(g.game.sound_of(0).has_value());

    // A hundred bytes of value 7: longer than the 28-byte header, but with no valid header in
    // them.
    opened bad(bytes(100, 7));
    EXPECT_EQ(bad.how, putback::verdict::archive_refused);
    ASSERT_EQ(bad.said.size(), 1u);
    EXPECT_EQ(putback::line(bad.said[0]), "game.fl4: not an FL4.0 archive");
}

// An entry is decodable, and so replaceable, when its bytes lie inside the
// archive and decode; its fields are then the sound's own.
TEST(PutbackDecodable, OnlyASoundInsideTheArchive) {
    const bytes stereo = testkit::encode_wv3(std::vector<std::int16_t>(280, 300), 2, 44100);
    bytes archive = testkit::make_fl4(
        {{"out.wv5", a_sound()}, {"a.wv5", a_sound()}, {"b.wv3", stereo}, {"c.txt", not_a_sound}});
    // The first record's size (at byte 4 of the record) made to run past the end.
    archive[28 + 2 * a_sound().size() + stereo.size() + not_a_sound.size() + 3072 + 7] = 0x7F;
    fl4::memory_source source(archive.data(), archive.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);
    const struct {
        const char* what;
        std::optional<sound_format> format;
        std::uint16_t channels = 0;
        std::uint32_t rate = 0;
    } want[] = {{"outside the file", std::nullopt},
                {"a WV5A sound", sound_format::wv5a, 1, 22050},
                {"a WV3.0 sound", sound_format::wv3, 2, 44100},
                {"no sound", std::nullopt}};
    ASSERT_EQ(layout.records.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const std::optional<sound_fields> got =
            putback::decodable_sound(source, layout.header, layout.records[i]);
        ASSERT_EQ(got.has_value(), want[i].format.has_value()) << want[i].what;
        if (got) {
            EXPECT_EQ(got->format, *want[i].format) << want[i].what;
            EXPECT_EQ(got->channels, want[i].channels) << want[i].what;
            EXPECT_EQ(got->sample_rate, want[i].rate) << want[i].what;
        }
    }
}

// An entry's name in a message is shown as tavrel shows it on a terminal: in
// UTF-8 where file names are (the page always), its controls as '?'.
TEST(PutbackOpen, NamesInMessagesAreShownAsTavrelShowsThem) {
    if (!testing::c_library_converts_cp932()) {
        GTEST_SKIP() << "this C library has no code page 932 converter";
    }
    bytes outside = archive_of({{"\x90\xED\x93\xAC\x1B.wv5"}});  // 戦闘 and an escape
    outside[28 + a_sound().size() + 3072 + 7] = 0x7F;
    for (const bool utf8 : {true, false}) {
        const fl4::memory_source source(outside.data(), outside.size());
        putback::game game;
        putback::messages said;
        ASSERT_EQ(putback::open_game(source, "game.fl4", utf8, game, said), putback::verdict::done);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].text, std::string("warning: entry ") +
                                    (utf8 ? "\xE6\x88\xA6\xE9\x97\x98" : "\x90\xED\x93\xAC") +
                                    "?.wv5 lies outside the file; kept as it is, not decodable")
            << utf8;
    }
}

// WV3.0 header fields, as the format lays them out.
constexpr std::size_t wv3_channels_at = 10;
constexpr std::size_t wv3_block_align_at = 12;

// Low byte first, so 04 00 reads as 4. Nothing is checked here: the caller must make sure that at
// + 1 lies inside b.
std::uint16_t u16_at(const bytes& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The block align stays the game's while the channels do; another channel
// count gets 2 bytes a channel, which tavrel writes into the WAV header and
// tavrel-pack reads back.
TEST(PutbackEncode, BlockAlignFitsTheChannels) {
    // An odd block align of 7 shows which rule applied: with the channels unchanged it stays 7,
    // and from stereo to mono it becomes 2 * 1 = 2. From mono to stereo the result is 2 * 2 = 4,
    // whether the entry had 2 or 4.
    const struct {
        std::uint16_t entry_channels;
        std::uint16_t entry_align;
        std::uint16_t wav_channels;
        std::uint16_t want;
    } cases[] = {{1, 2, 2, 4}, {2, 4, 1, 2}, {1, 7, 1, 7},
                 {2, 7, 2, 7}, {2, 7, 1, 2}, {1, 4, 2, 4}};
    for (const auto& c : cases) {
        // The rate equals the WAV file's, so the channel count is the only difference that can
        // cause a warning.
        const sound_fields entry{sound_format::wv3, c.entry_channels, 22050, c.entry_align};
        const bytes wav =
            testkit::wav_file(std::vector<std::int16_t>(280, 100), c.wav_channels, 22050);
        std::vector<std::uint8_t> out;
        putback::messages said;
        ASSERT_EQ(putback::encode_replacement("in.wav", wav.data(), wav.size(), entry,
                                              wv3_search::per_half, out, said),
                  putback::verdict::done);
        // Must come before the two reads below, which reach up to byte 13 of out.
        ASSERT_GE(out.size(), 38u);
        EXPECT_EQ(u16_at(out, wv3_channels_at), c.wav_channels);
        EXPECT_EQ(u16_at(out, wv3_block_align_at), c.want)
            << c.entry_channels << " channels, block align " << c.entry_align << ", WAV of "
            << c.wav_channels;
        EXPECT_EQ(said.size(), c.entry_channels == c.wav_channels ? 0u : 1u);
    }
}

TEST(PutbackEncode, WarningsThenTheRefusalAboutTheFile) {
    // Rate and channels both differ from the WAV file's, yet one message is expected to name both,
    // and the encoding still succeeds.
    const sound_fields entry{sound_format::wv5a, 2, 11025, 0};
    const bytes wav = testkit::wav_file(std::vector<std::int16_t>(100, 1), 1, 22050);
    std::vector<std::uint8_t> out;
    putback::messages said;
    ASSERT_EQ(putback::encode_replacement("in.wav", wav.data(), wav.size(), entry,
                                          wv3_search::per_half, out, said),
              putback::verdict::done);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]),
              "in.wav: warning: 22050 Hz mono, the entry it replaces had 11025 Hz stereo");
    // The replacement takes its format from the entry it replaces.
    EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "WV5A");

    // Cleared so that the count below covers the second call alone.
    said.clear();
    // The right first four bytes and nothing after them, so the tag alone must not be enough.
    const bytes not_wav = {'R', 'I', 'F', 'F'};
    EXPECT_EQ(putback::encode_new("b.wav", not_wav.data(), not_wav.size(), sound_format::wv3,
                                  wv3_search::per_half, out, said),
              putback::verdict::wav_refused);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].file, "b.wav");
}

// The supplier's verdict ends the rebuild as it is; a failed write says so
// about the archive being written, with the sink's reason.
class refusing_supplier final : public putback::entry_bytes {
  public:
    // Leaves both output parameters unset, so rebuild has to look at the verdict before it uses
    // the bytes.
    putback::verdict bytes_of(std::size_t, const std::uint8_t*&, std::size_t&) override {
        return putback::verdict::too_long;
    }
};

// A game that can no longer be read while it is rebuilt is said of the
// game, with the caller's reason where it has one, never of the archive
// being written.
TEST(PutbackRebuild, AGameThatCannotBeReadAgainIsSaidOfTheGame) {
    const bytes archive = archive_of({{"a.wv5"}, {"b.txt", false}});
    testing::counted_source source(archive);  // read until the test breaks it
    putback::game game;
    putback::messages said;
    ASSERT_EQ(putback::open_game(source, "game.fl4", false, game, said), putback::verdict::done);
    source.broken = true;
    const putback::replacements none(2);
    refusing_supplier unused;
    for (const bool with_reason : {false, true}) {
        fl4::memory_sink sink;
        said.clear();
        EXPECT_EQ(
            putback::rebuild(game, none, unused, sink, "out.fl4", nullptr, said,
                             with_reason ? std::function<std::string()>([] { return "it is gone"; })
                                         : std::function<std::string()>()),
            putback::verdict::read_failed);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(putback::line(said[0]),
                  std::string("game.fl4: cannot read the entries it keeps") +
                      (with_reason ? ": it is gone" : ""));
    }
}

TEST(PutbackRebuild, StopsAtTheSuppliersVerdictAndSaysWhyAWriteFailed) {
    opened g(archive_of({{"a.wv5"}, {"b.txt", false}}));
    putback::replacements plan(2);
    putback::messages said;
    ASSERT_EQ(plan.take(0, "a.wav", said), putback::verdict::done);
    refusing_supplier refuse;
    fl4::memory_sink sink;
    EXPECT_EQ(putback::rebuild(g.game, plan, refuse, sink, "out.fl4", nullptr, said),
              putback::verdict::too_long);
    EXPECT_TRUE(said.empty());

    testing::full_sink full;
    const putback::replacements none(2);
    EXPECT_EQ(putback::rebuild(
                  g.game, none, refuse, full, "out.fl4",
                  [] { return std::string("No space left on device"); }, said),
              putback::verdict::write_failed);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]), "out.fl4: cannot write: No space left on device");
}

}  // namespace
}  // namespace tavrel
