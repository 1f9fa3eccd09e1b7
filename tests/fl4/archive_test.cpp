// The archive writer and the rebuild in-process (under Wine too): where
// entries go when data_base lies past the header, the bytes of a game's
// archive that a rebuild keeps, records that share bytes sharing one copy,
// and the refusal of an archive the format's 31-bit positions cannot reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "sound/bytes.h"
#include "sound/sound_entry.h"
#include "support/counted_source.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

using bytes = std::vector<std::uint8_t>;
using testing::counted_source;

bytes contents(const fl4::memory_sink& sink) {
    return bytes(sink.bytes().begin(), sink.bytes().end());
}

fl4::list<std::uint8_t> list_of(const bytes& b) {
    fl4::list<std::uint8_t> l;
    EXPECT_TRUE(l.append(b.data(), b.size()));
    return l;
}

// An archive in memory and its layout as read_layout reads it.
struct laid_out {
    explicit laid_out(const bytes& game)
        : source(game.data(), game.size()), verdict(fl4::read_layout(source, layout, bad)) {}
    fl4::memory_source source;
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    fl4::layout_verdict verdict;
};

TEST(ArchiveWriter, EntriesStartAtDataBaseAfterTheKeptBytes) {
    fl4::memory_sink sink;
    auto header = fl4::new_header();
    write_u16le(&header[8], 100);
    const bytes kept(40, 0xEE);  // the game's bytes from 28 on, fewer than data_base needs
    fl4::archive_writer w(sink, header, list_of(kept));
    const bytes entry = {1, 2, 3};
    ASSERT_TRUE(w.add("e.x", entry.data(), entry.size()));
    std::array<std::uint8_t, 3072> footer;
    footer.fill(0x11);
    ASSERT_TRUE(w.finish(footer));
    const bytes a = contents(sink);
    ASSERT_EQ(a.size(), 100u + 3 + 3072 + 9 + 3);
    EXPECT_EQ(bytes(a.begin() + 28, a.begin() + 68), kept);
    EXPECT_EQ(bytes(a.begin() + 68, a.begin() + 100), bytes(32, 0));
    EXPECT_EQ(bytes(a.begin() + 100, a.begin() + 103), entry);
    EXPECT_EQ(read_u32le(&a[14]), 103u);  // footer_offset
    EXPECT_EQ(read_u32le(&a[18]), 1u);    // file_count
    EXPECT_EQ(read_u32le(&a[103 + 3072]), 0u) << "offset from data_base";
    EXPECT_EQ(read_u32le(&a[103 + 3072 + 4]), 3u);
}

// The entry, the footer and the directory must end by 2^31; the check comes
// before a byte of the entry is read (its buffer here is one byte long).
TEST(ArchiveWriter, RefusesWhatReachesPastTwoGibibytes) {
    fl4::memory_sink sink;
    fl4::archive_writer w(sink, fl4::new_header(), {});
    const bytes one(1, 0);
    const std::uint64_t room = (std::uint64_t{1} << 31) - 28 - 3072 - 9 - 3;
    EXPECT_FALSE(w.add("e.x", one.data(), room + 1));
    EXPECT_EQ(w.failure(), fl4::write_failure::too_large);
    EXPECT_FALSE(w.finish({}));
    EXPECT_EQ(contents(sink).size(), 28u) << "nothing of the entry written";
}

// The last byte the format reaches is 2^31 - 1: an archive of exactly 2^31
// bytes is written, one byte more is refused, whether the entry or the bytes
// after the directory bring it there. Nothing is kept: the bytes are zeros
// that are counted.
class zeros final : public fl4::byte_source {
  public:
    std::uint64_t size() const override { return std::uint64_t{1} << 32; }
    bool read_at(std::uint64_t, std::uint8_t* to, std::size_t count) const override {
        std::memset(to, 0, count);
        return true;
    }
};

class counter final : public fl4::byte_sink {
  public:
    bool write(const std::uint8_t*, std::size_t count) override {
        written += count;
        return true;
    }
    bool write_at(std::uint64_t, const std::uint8_t*, std::size_t) override { return true; }
    std::uint64_t written = 0;
};

TEST(ArchiveWriter, TheLastPositionIsTwoGibibytesLessOne) {
    const std::uint64_t room = (std::uint64_t{1} << 31) - 28 - 3072 - 9 - 3;
    const struct {
        std::uint64_t entry, after;
        bool written;
    } cases[] = {{room, 0, true}, {room + 1, 0, false}, {room - 2, 2, true}, {room - 2, 3, false}};
    for (const auto& c : cases) {
        counter sink;
        const zeros source;
        fl4::archive_writer w(sink, fl4::new_header(), {});
        const bool ok = w.copy("e.x", source, 0, static_cast<std::uint32_t>(c.entry)) &&
                        w.finish({}, &source, 0, c.after);
        EXPECT_EQ(ok, c.written) << c.entry << " + " << c.after;
        EXPECT_EQ(ok ? sink.written : 0, ok ? std::uint64_t{1} << 31 : 0);
    }
}

// A record kept outside writes no bytes, so any size it names is kept.
TEST(ArchiveWriter, AnOutsideRecordOfAnySize) {
    fl4::memory_sink sink;
    fl4::archive_writer w(sink, fl4::new_header(), {});
    ASSERT_TRUE(w.add_outside("big.wv3", 0x7000'0000, 0xFFFF'FFFF));
    ASSERT_TRUE(w.finish({}));
    const bytes a = contents(sink);
    ASSERT_EQ(a.size(), 28u + 3072 + 9 + 7);
    EXPECT_EQ(read_u32le(&a[28 + 3072]), 0x7000'0000u);
    EXPECT_EQ(read_u32le(&a[28 + 3072 + 4]), 0xFFFF'FFFFu);
}

// The header goes last, over the placeholder at byte 0, once footer_offset
// and file_count are known: an archive whose header could not be written
// holds a zero footer_offset and must not count as written.
class header_write_fails final : public fl4::byte_sink {
  public:
    bool write(const std::uint8_t*, std::size_t) override { return true; }
    bool write_at(std::uint64_t, const std::uint8_t*, std::size_t) override { return false; }
};

TEST(ArchiveWriter, FailsWhenTheFinalHeaderWriteFails) {
    header_write_fails sink;
    fl4::archive_writer w(sink, fl4::new_header(), {});
    const bytes entry = {1, 2, 3};
    ASSERT_TRUE(w.add("e.x", entry.data(), entry.size()));
    EXPECT_FALSE(w.finish({}));
    EXPECT_EQ(w.failure(), fl4::write_failure::cannot_write);
}

// Where the directory ends the file: a last record of nine bytes whose name
// is empty is whole, and a file cut right after its footer has a footer but
// no first record, which is what its refusal says.
TEST(ArchiveLayout, TheDirectoryMayEndTheFileAndItsEndIsNamed) {
    const bytes whole = testkit::fl4_with_records({7, 7}, {{0, 2, "a.x"}, {2, 0, ""}});
    {
        const laid_out g(whole);
        ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);
        ASSERT_EQ(g.layout.records.size(), 2u);
        EXPECT_EQ(g.layout.records[1].name_length, 0u);
        EXPECT_EQ(g.layout.after_directory_size, 0u);
    }
    // The record named is the first past the end, counted from 0 (putback's
    // words say "record 2 of 2" for 1).
    const struct {
        const char* what;
        std::size_t cut;  // bytes of `whole` kept
        fl4::layout_verdict verdict;
        std::uint32_t bad_record;
    } cases[] = {
        {"one byte of the last record missing", whole.size() - 1,
         fl4::layout_verdict::directory_truncated, 1},
        {"cut right after the footer", 30 + 3072, fl4::layout_verdict::directory_truncated, 0},
        {"cut one byte into the footer", 30 + 3071, fl4::layout_verdict::footer_outside, 0},
    };
    for (const auto& c : cases) {
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut));
        fl4::memory_source source(cut.data(), cut.size());
        fl4::archive_layout layout;
        std::uint32_t bad = 99;
        const fl4::layout_verdict v = fl4::read_layout(source, layout, bad);
        EXPECT_EQ(v, c.verdict) << c.what;
        EXPECT_EQ(bad, c.bad_record) << c.what;
        EXPECT_EQ(layout.header.file_count, 2u) << c.what;
    }
}

// A game's archive with every kind of byte a rebuild must keep: a header
// with odd unused bytes, bytes between the header and data_base, an entry
// whose bytes lie outside the file, a name with a zero byte, a large footer
// size, and bytes after the directory.
struct game_archive {
    bytes file;
    std::vector<testkit::fl4_file> entries;  // the ones inside, by record
};

constexpr std::uint16_t game_data_base = 40;
constexpr std::uint32_t outside_offset = 0x7000'0000;

bytes game_bytes(const std::vector<testkit::fl4_file>& entries, const bytes& before,
                 const bytes& after, const std::map<std::size_t, std::uint32_t>& outside) {
    bytes body = before;
    bytes dir;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto size = static_cast<std::uint32_t>(entries[i].data.size());
        const auto offset = static_cast<std::uint32_t>(28 + body.size() - game_data_base);
        const bool out = outside.contains(i);
        testkit::append(
            dir, testkit::fl4_dir_record(out ? outside.at(i) : offset, size, entries[i].name));
        if (!out) {
            testkit::append(body, entries[i].data);
        }
    }
    bytes file =
        testkit::fl4_header(game_data_base, 5000, static_cast<std::uint32_t>(28 + body.size()),
                            static_cast<std::uint32_t>(entries.size()));
    file[6] = 0xA6;
    file[27] = 0xAB;
    testkit::append(file, body);
    for (int i = 0; i < 3072; ++i) {
        file.push_back(static_cast<std::uint8_t>(i * 7));
    }
    testkit::append(file, dir);
    testkit::append(file, after);
    return file;
}

class replace_these final : public fl4::entry_supplier {
  public:
    explicit replace_these(std::map<std::size_t, bytes> by) : by_(std::move(by)) {}
    bool replaces(std::size_t record) const override { return by_.contains(record); }
    bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) override {
        const bytes& b = by_.at(record);
        data = b.data();
        size = b.size();
        return !b.empty();  // no bytes: the supplier stops the rebuild
    }

  private:
    std::map<std::size_t, bytes> by_;
};

TEST(Rebuild, KeepsEveryByteButTheReplacedEntries) {
    const bytes sound = testkit::encode_wv3(std::vector<std::int16_t>(140, 300), 1, 22050);
    const bytes before = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB};
    const bytes after = {'t', 'a', 'i', 'l'};
    const std::vector<testkit::fl4_file> entries = {{"a.wv3", sound},
                                                    {"gone.wv3", bytes(50, 1)},
                                                    {"b.txt", bytes{'o', 'l', 'd'}},
                                                    {std::string("c\0x.wv5", 7), bytes{5, 6}}};
    const bytes game = game_bytes(entries, before, after, {{1, outside_offset}});
    // The same archive as it must come back: "b.txt" holds its new bytes.
    std::vector<testkit::fl4_file> want_entries = entries;
    want_entries[2].data = {9, 9, 9, 9};
    const bytes want = game_bytes(want_entries, before, after, {{1, outside_offset}});

    const laid_out g(game);
    ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);

    fl4::memory_sink sink;
    replace_these supply({{2, bytes{9, 9, 9, 9}}});
    ASSERT_EQ(fl4::rebuild(g.source, g.layout, supply, sink), fl4::write_failure::none);
    EXPECT_EQ(contents(sink), want);

    fl4::memory_sink stopped;
    replace_these refuses({{2, bytes{}}});
    EXPECT_EQ(fl4::rebuild(g.source, g.layout, refuses, stopped), fl4::write_failure::stopped);
}

// An outside offset that the rebuilt archive would reach moves past its end.
TEST(Rebuild, AnEntryOutsideStaysOutside) {
    const std::vector<testkit::fl4_file> entries = {{"a.x", bytes(100, 3)}, {"b.x", bytes(4, 4)}};
    // "b.x" ends one byte past the game's end (28 + 100 + 3072 + 2 * 12
    // bytes), and inside it once "a.x" is replaced by a longer entry.
    constexpr std::uint32_t game_end = 28 + 100 + 3072 + 2 * 12;
    const bytes game = game_bytes(entries, {}, {}, {{1, game_end + 1 - 4 - game_data_base}});
    const laid_out g(game);
    ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);
    ASSERT_FALSE(fl4::entry_inside(g.source, g.layout.header, g.layout.records[1]));
    fl4::memory_sink sink;
    replace_these supply({{0, bytes(200, 8)}});
    ASSERT_EQ(fl4::rebuild(g.source, g.layout, supply, sink), fl4::write_failure::none);
    const bytes out = contents(sink);
    fl4::memory_source rebuilt(out.data(), out.size());
    fl4::archive_layout again;
    std::uint32_t bad = 0;
    ASSERT_EQ(fl4::read_layout(rebuilt, again, bad), fl4::layout_verdict::accepted);
    ASSERT_EQ(again.records.size(), 2u);
    EXPECT_FALSE(fl4::entry_inside(rebuilt, again.header, again.records[1]));
    EXPECT_EQ(again.records[1].size, 4u);
}

// An outside record is moved past the rebuilt archive's end (to the last
// offset) where its old range would lie inside it, its last byte the
// archive's last included; one that still ends past the end keeps its offset.
TEST(Rebuild, AnOutsideRecordEndingAtTheNewEndMovesPastIt) {
    // The game: "a.x" (10 bytes), "b.x" outside; "a.x" replaced by 110 bytes,
    // so the rebuilt archive ends 100 bytes later than the game.
    constexpr std::uint32_t game_end = 28 + 10 + 3072 + 2 * 12;
    constexpr std::uint32_t rebuilt_end = game_end + 100;
    const struct {
        const char* what;
        std::uint32_t position;  // of b.x, data_base 28 included
        std::uint32_t size;
        bool moved;
    } cases[] = {
        {"ends at the new end", rebuilt_end - 4, 4, true},
        {"ends one byte past it", rebuilt_end - 3, 4, false},
        {"empty, at the new end", rebuilt_end, 0, true},
        {"empty, one byte past it", rebuilt_end + 1, 0, false},
        {"ends at the new end, past the old one", game_end + 1, rebuilt_end - game_end - 1, true},
    };
    for (const auto& c : cases) {
        const bytes game = testkit::fl4_with_records(
            bytes(10, 0xA0), {{0, 10, "a.x"}, {c.position - 28, c.size, "b.x"}});
        ASSERT_EQ(game.size(), game_end);
        const laid_out g(game);
        ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);
        ASSERT_FALSE(fl4::entry_inside(g.source, g.layout.header, g.layout.records[1])) << c.what;
        fl4::memory_sink sink;
        replace_these supply({{0, bytes(110, 0xB0)}});
        ASSERT_EQ(fl4::rebuild(g.source, g.layout, supply, sink), fl4::write_failure::none);
        const bytes out = contents(sink);
        ASSERT_EQ(out.size(), rebuilt_end) << c.what;
        const std::size_t b_at = 28 + 110 + 3072 + 12;
        EXPECT_EQ(read_u32le(&out[b_at]), c.moved ? 0xFFFF'FFFFu : c.position - 28) << c.what;
        EXPECT_EQ(read_u32le(&out[b_at + 4]), c.size) << c.what;
    }
}

// What tavrel reads of an archive, by a reader of the test's own: each
// record's name bytes and size, and its entry's bytes where they lie wholly
// inside the file.
struct read_record {
    std::string name;
    std::uint32_t size;
    std::optional<bytes> data;
    bool operator==(const read_record&) const = default;
};

std::uint32_t u32_at(const bytes& a, std::uint64_t at) {
    return a[at] | a[at + 1] << 8 | a[at + 2] << 16 | std::uint32_t{a[at + 3]} << 24;
}

std::vector<read_record> what_tavrel_reads(const bytes& a) {
    const std::uint64_t data_base = a[8] | a[9] << 8;
    std::uint64_t at = std::uint64_t{u32_at(a, 14)} + 3072;
    std::vector<read_record> records;
    for (std::uint32_t i = 0; i < u32_at(a, 18); ++i) {
        const std::uint64_t start = u32_at(a, at) + data_base;
        const std::uint32_t size = u32_at(a, at + 4);
        const std::size_t name_length = a[at + 8];
        read_record r{std::string(a.begin() + static_cast<std::ptrdiff_t>(at + 9),
                                  a.begin() + static_cast<std::ptrdiff_t>(at + 9 + name_length)),
                      size, std::nullopt};
        if (start + size <= a.size()) {
            r.data = bytes(a.begin() + static_cast<std::ptrdiff_t>(start),
                           a.begin() + static_cast<std::ptrdiff_t>(start + size));
        }
        records.push_back(std::move(r));
        at += 9 + name_length;
    }
    return records;
}

// Records over hostile layouts of shared bytes. Each span is a record's
// offset (from data_base) and size over a region of `region` patterned
// bytes that starts at data_base; the footer follows the region.
struct span {
    std::uint32_t offset;
    std::uint32_t size;
};

struct shared_case {
    const char* what;
    std::uint16_t data_base;
    std::uint32_t region;
    std::vector<span> records;
    std::vector<std::size_t> replaced;
    std::vector<std::uint32_t> offsets = {};  // where the rebuild puts them, when given
};

bytes shared_game(const shared_case& c) {
    const std::uint32_t footer_at = c.data_base + c.region;
    bytes game = testkit::fl4_header(c.data_base, 3072, footer_at,
                                     static_cast<std::uint32_t>(c.records.size()));
    while (game.size() < footer_at) {
        game.push_back(static_cast<std::uint8_t>(game.size() * 13 + 5));
    }
    for (int i = 0; i < 3072; ++i) {
        game.push_back(static_cast<std::uint8_t>(i * 3));
    }
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        // Appended, as GCC 12 warns wrongly (-Wrestrict) about literal + string + literal.
        std::string name = "r";
        name += std::to_string(i);
        name += ".bin";
        testkit::append(game,
                        testkit::fl4_dir_record(c.records[i].offset, c.records[i].size, name));
    }
    testkit::append(game, bytes{'e', 'n', 'd'});
    return game;
}

std::vector<span> spans_of(std::size_t count, span s) {
    return std::vector<span>(count, s);
}

std::vector<shared_case> shared_cases() {
    constexpr std::uint32_t past = 10000;  // past the end of every game below
    return {
        {"identical ranges", 28, 100, {{0, 64}, {0, 64}, {0, 64}}, {}, {0, 0, 0}},
        {"nested", 28, 100, {{0, 100}, {10, 20}, {50, 50}, {99, 1}}, {}, {0, 10, 50, 99}},
        {"nested, the inner first", 28, 100, {{10, 20}, {0, 100}}, {}, {10, 0}},
        {"an overlapping chain", 28, 200, {{0, 50}, {40, 50}, {80, 50}}, {}, {0, 40, 80}},
        {"a chain given backwards", 28, 200, {{80, 50}, {40, 50}, {0, 50}}, {}, {80, 40, 0}},
        {"adjacent, out of order", 28, 100, {{50, 50}, {0, 50}}, {}, {0, 50}},
        {"adjacent ranges joined by an overlap",
         28,
         100,
         {{50, 50}, {0, 50}, {40, 20}},
         {},
         {50, 0, 40}},
        {"gaps are not copied", 28, 100, {{60, 10}, {0, 10}}, {}, {0, 10}},
        {"many records on one range", 28, 200, spans_of(3000, {8, 150}), {}},
        {"shared with replaced records",
         28,
         100,
         {{0, 100}, {0, 100}, {20, 10}, {20, 10}, {30, 5}},
         {0, 2}},
        {"every record of a range replaced", 28, 100, {{0, 40}, {0, 40}, {40, 10}}, {0, 1}},
        {"empty records among them", 28, 100, {{0, 0}, {5, 0}, {0, 30}, {30, 0}, {10, 10}}, {}},
        {"over the header, data_base 10", 10, 100, {{0, 40}, {18, 10}, {0, 18}}, {}},
        {"bytes before data_base", 60, 100, {{0, 20}, {10, 20}}, {}},
        {"outside ones kept apart",
         28,
         100,
         {{0, 50}, {past, 10}, {10, 50}, {90, 11}, {0, 50}},
         {1}},
    };
}

TEST(Rebuild, SharedBytesAreWrittenOnceAndReadAsBefore) {
    for (const shared_case& c : shared_cases()) {
        const bytes game = shared_game(c);
        const laid_out g(game);
        ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted) << c.what;
        std::map<std::size_t, bytes> new_bytes;
        std::uint64_t replacement_bytes = 0;
        for (const std::size_t r : c.replaced) {
            new_bytes[r] = bytes(7 + r, static_cast<std::uint8_t>(0xC0 + r));
            replacement_bytes += 7 + r;
        }
        replace_these supply(new_bytes);
        fl4::memory_sink sink;
        ASSERT_EQ(fl4::rebuild(g.source, g.layout, supply, sink), fl4::write_failure::none)
            << c.what;
        const bytes out = contents(sink);

        // Each record reads as before, but for the replaced ones.
        const std::vector<read_record> was = what_tavrel_reads(game);
        std::vector<read_record> want = was;
        for (const auto& [r, b] : new_bytes) {
            want[r].size = static_cast<std::uint32_t>(b.size());
            want[r].data = b;
        }
        EXPECT_EQ(what_tavrel_reads(out), want) << c.what;

        // The entries take the bytes the kept records cover, once, and the
        // replacements; the rest is the game's header, the bytes up to
        // data_base, the footer, the directory and the bytes after it.
        std::vector<bool> covered(game.size());
        for (std::size_t r = 0; r < c.records.size(); ++r) {
            const std::uint64_t start = std::uint64_t{c.records[r].offset} + c.data_base;
            if (!new_bytes.contains(r) && start + c.records[r].size <= game.size()) {
                std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(start), c.records[r].size,
                            true);
            }
        }
        const auto kept = static_cast<std::uint64_t>(std::count(covered.begin(), covered.end(), 1));
        const std::uint64_t not_entries =
            std::max<std::uint64_t>(28, c.data_base) + 3072 +
            (game.size() - (std::uint64_t{c.data_base} + c.region + 3072));
        EXPECT_EQ(out.size(), not_entries + kept + replacement_bytes) << c.what;
        EXPECT_LE(out.size(), game.size() + replacement_bytes) << c.what;

        if (!c.offsets.empty()) {
            std::vector<std::uint32_t> offsets;
            std::uint64_t at = u32_at(out, 14) + std::uint64_t{3072};
            for (std::size_t r = 0; r < c.records.size(); ++r) {
                offsets.push_back(u32_at(out, at));
                at += 9 + out[at + 8];
            }
            EXPECT_EQ(offsets, c.offsets) << c.what;
        }
    }
}

// A game of 4.6 KB whose 1,000 records point at one 4 KiB entry, or at
// 1,000 overlapping ranges of it, rebuilds no larger than it was.
TEST(Rebuild, NoLargerThanTheGameAndTheReplacements) {
    for (const bool overlapping : {false, true}) {
        shared_case c{"", 28, 4096, {}, {}};
        for (std::uint32_t i = 0; i < 1000; ++i) {
            c.records.push_back(overlapping ? span{i * 4, 4096 - i * 4} : span{0, 4096});
        }
        c.replaced = {500};
        const bytes game = shared_game(c);
        const laid_out g(game);
        ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);
        replace_these supply({{500, bytes(3000, 1)}});
        fl4::memory_sink sink;
        ASSERT_EQ(fl4::rebuild(g.source, g.layout, supply, sink), fl4::write_failure::none);
        EXPECT_EQ(contents(sink).size(), game.size() + 3000) << overlapping;
    }
}

// A supplier that keeps the replaced records' new bytes elsewhere and gives
// only their sizes.
class keep_these final : public fl4::entry_supplier {
  public:
    explicit keep_these(std::map<std::size_t, bytes> by) : by_(std::move(by)) {}
    bool replaces(std::size_t record) const override { return by_.contains(record); }
    bool bytes_of(std::size_t, const std::uint8_t*&, std::size_t&) override {
        ADD_FAILURE() << "asked for bytes it keeps elsewhere";
        return false;
    }
    std::optional<std::uint64_t> kept_elsewhere(std::size_t record) const override {
        return by_.at(record).size();
    }
    const bytes& of(std::size_t record) const { return by_.at(record); }

  private:
    std::map<std::size_t, bytes> by_;
};

// The archive the pieces make: their bytes, the game's ranges, the records'
// kept bytes, one after another.
bytes put_together(const fl4::piece_list& pieces, const bytes& game, const keep_these& kept) {
    bytes out;
    for (const fl4::piece_list::piece& p : pieces.pieces()) {
        switch (p.what) {
            case fl4::piece_list::kind::bytes:
                out.insert(out.end(), pieces.bytes().begin() + p.at,
                           pieces.bytes().begin() + p.at + p.size);
                break;
            case fl4::piece_list::kind::range:
                out.insert(out.end(), game.begin() + static_cast<std::ptrdiff_t>(p.at),
                           game.begin() + static_cast<std::ptrdiff_t>(p.at + p.size));
                break;
            case fl4::piece_list::kind::kept:
                EXPECT_EQ(kept.of(p.at).size(), p.size);
                testkit::append(out, kept.of(p.at));
                break;
        }
    }
    return out;
}

// Rebuilt as pieces, with the replaced records' bytes kept elsewhere (the
// page's workers), the archive put together is the one written into memory,
// and not a byte of the game is read: its kept entries and the bytes after
// its directory are ranges of it.
TEST(Rebuild, AsPiecesTheSameArchiveWithoutReadingTheGame) {
    struct game_case {
        std::string what;
        bytes game;
        std::map<std::size_t, bytes> replaced;
    };
    std::vector<game_case> games;
    const bytes sound = testkit::encode_wv3(std::vector<std::int16_t>(140, 300), 1, 22050);
    games.push_back({"every kind of byte kept",
                     game_bytes({{"a.wv3", sound},
                                 {"gone.wv3", bytes(50, 1)},
                                 {"b.txt", bytes{'o', 'l', 'd'}},
                                 {std::string("c\0x.wv5", 7), bytes{5, 6}}},
                                bytes(12, 0xB0), bytes{'t', 'a', 'i', 'l'}, {{1, outside_offset}}),
                     {{2, bytes{9, 9, 9, 9}}, {0, bytes(300, 7)}}});
    for (const shared_case& c : shared_cases()) {
        game_case g{c.what, shared_game(c), {}};
        for (const std::size_t r : c.replaced) {
            g.replaced[r] = bytes(7 + r, static_cast<std::uint8_t>(0xC0 + r));
        }
        games.push_back(std::move(g));
    }
    for (const game_case& g : games) {
        counted_source source(g.game);
        fl4::archive_layout layout;
        std::uint32_t bad = 0;
        ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted) << g.what;
        replace_these in_memory(g.replaced);
        fl4::memory_sink sink;
        ASSERT_EQ(fl4::rebuild(source, layout, in_memory, sink), fl4::write_failure::none);

        source.read = 0;
        keep_these kept(g.replaced);
        fl4::piece_list pieces(source);
        ASSERT_EQ(fl4::rebuild(source, layout, kept, pieces), fl4::write_failure::none) << g.what;
        EXPECT_EQ(source.read, 0u) << g.what;
        EXPECT_EQ(put_together(pieces, g.game, kept), contents(sink)) << g.what;
    }
}

// Pieces of a game's archive keep ranges of that game alone: another
// source's bytes are read and kept as bytes, a range past its end is not
// taken, and what write_at overwrites must be bytes written here.
TEST(PieceList, RangesOfItsSourceAloneAndOverwritesOfItsOwnBytes) {
    const bytes game = {10, 11, 12, 13, 14, 15};
    const bytes other = {20, 21, 22, 23};
    const fl4::memory_source game_source(game.data(), game.size());
    const fl4::memory_source other_source(other.data(), other.size());
    fl4::piece_list pieces(game_source);
    const bytes head = {1, 2, 3};
    ASSERT_TRUE(pieces.write(head.data(), head.size()));
    EXPECT_EQ(pieces.copy(game_source, 2, 3), fl4::write_failure::none);
    EXPECT_EQ(pieces.copy(game_source, 5, 1), fl4::write_failure::none);  // joins the range
    EXPECT_EQ(pieces.copy(other_source, 1, 2), fl4::write_failure::none);
    EXPECT_EQ(pieces.copy(game_source, 4, 3), fl4::write_failure::cannot_read);
    ASSERT_TRUE(pieces.write_kept(7, 100));
    using kind = fl4::piece_list::kind;
    const std::vector<std::vector<std::uint64_t>> want = {
        {0, 0, 3}, {1, 2, 4}, {0, 3, 2}, {2, 7, 100}};
    std::vector<std::vector<std::uint64_t>> got;
    for (const fl4::piece_list::piece& p : pieces.pieces()) {
        got.push_back({static_cast<std::uint64_t>(p.what), p.at, p.size});
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(bytes(pieces.bytes().begin(), pieces.bytes().end()), (bytes{1, 2, 3, 21, 22}));
    static_assert(static_cast<int>(kind::bytes) == 0 && static_cast<int>(kind::kept) == 2);

    const bytes two = {8, 9};
    EXPECT_TRUE(pieces.write_at(1, two.data(), 2));     // inside the first bytes
    EXPECT_FALSE(pieces.write_at(2, two.data(), 2));    // onto the range after them
    EXPECT_TRUE(pieces.write_at(7, two.data(), 2));     // the bytes from the other source
    EXPECT_FALSE(pieces.write_at(8, two.data(), 2));    // onto the kept record
    EXPECT_FALSE(pieces.write_at(200, two.data(), 2));  // past the end
    EXPECT_EQ(bytes(pieces.bytes().begin(), pieces.bytes().end()), (bytes{1, 8, 9, 8, 9}));
}

// A sink that writes bytes refuses a record's bytes kept elsewhere, and a
// kept size the format cannot reach is refused before the sink is asked.
TEST(Rebuild, KeptBytesTakeASinkOfPiecesAndASizeTheFormatReaches) {
    const bytes game = game_bytes({{"a.x", bytes(10, 1)}, {"b.x", bytes(4, 2)}}, {}, {}, {});
    const laid_out g(game);
    ASSERT_EQ(g.verdict, fl4::layout_verdict::accepted);
    keep_these kept({{1, bytes(20, 3)}});
    fl4::memory_sink sink;
    EXPECT_EQ(fl4::rebuild(g.source, g.layout, kept, sink), fl4::write_failure::cannot_write);

    // A supplier that says its record holds 2 GiB.
    class huge final : public fl4::entry_supplier {
      public:
        bool replaces(std::size_t record) const override { return record == 0; }
        bool bytes_of(std::size_t, const std::uint8_t*&, std::size_t&) override { return false; }
        std::optional<std::uint64_t> kept_elsewhere(std::size_t) const override {
            return fl4::max_archive_size;
        }
    } too_much;
    fl4::piece_list pieces(g.source);
    EXPECT_EQ(fl4::rebuild(g.source, g.layout, too_much, pieces), fl4::write_failure::too_large);
    for (const fl4::piece_list::piece& p : pieces.pieces()) {
        EXPECT_NE(p.what, fl4::piece_list::kind::kept);
    }
}

// The directory walk: file_count records at most, and the first one that does
// not lie wholly inside the archive ends it, its head or its name cut short.
struct walk_case {
    const char* name;
    std::uint32_t file_count;
    std::size_t cut;  // bytes taken off the archive's end
    std::uint32_t records;
    bool complete;
};

void PrintTo(const walk_case& c, std::ostream* os) {
    *os << c.name;
}

class DirectoryWalk : public ::testing::TestWithParam<walk_case> {};

TEST_P(DirectoryWalk, StopsAtTheCountOrTheFirstRecordOutside) {
    const walk_case& c = GetParam();
    // Three records of 9 + 5 bytes, then 20 bytes whose record would claim a
    // name of 255 bytes.
    bytes a = testkit::make_fl4({{"a.bin", {1}}, {"b.bin", {2, 2}}, {"c.bin", {3, 3, 3}}});
    const std::uint64_t directory = 28 + 6 + 3072;
    a.resize(a.size() + 20, 0xFF);
    write_u32le(&a[18], c.file_count);
    a.resize(a.size() - c.cut);
    const fl4::memory_source source(a.data(), a.size());
    fl4::fl4_header header;
    ASSERT_EQ(fl4::check_header(source, header), fl4::header_verdict::accepted);
    fl4::directory_walk walk(source, header);
    std::vector<std::string> names;
    for (fl4::fl4_dir_entry record; walk.next(record);) {
        names.emplace_back(record.name());
    }
    const std::vector<std::string> all = {"a.bin", "b.bin", "c.bin"};
    EXPECT_EQ(names, std::vector<std::string>(all.begin(), all.begin() + c.records));
    EXPECT_EQ(walk.records_read(), c.records);
    EXPECT_EQ(walk.complete(), c.complete);
    EXPECT_EQ(walk.position(), directory + 14 * std::uint64_t{c.records});
    fl4::fl4_dir_entry record;
    EXPECT_FALSE(walk.next(record)) << "the walk stays ended";
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectoryWalk,
                         ::testing::Values(walk_case{"AllThree", 3, 0, 3, true},
                                           walk_case{"CountBelowTheRecords", 2, 0, 2, true},
                                           walk_case{"CountAboveTheRecords", 5, 0, 3, false},
                                           walk_case{"NameCutShort", 3, 20 + 1, 2, false},
                                           walk_case{"HeadCutShort", 3, 20 + 14 - 8, 2, false}),
                         [](const ::testing::TestParamInfo<walk_case>& info) {
                             return std::string(info.param.name);
                         });

TEST(DirectoryWalk, ADefaultWalkHasNoRecords) {
    fl4::directory_walk walk;
    fl4::fl4_dir_entry record;
    EXPECT_FALSE(walk.next(record));
    EXPECT_EQ(walk.records_read(), 0u);
}

// read_entry asks the caller's buffer source for exactly the entry's size,
// and only once the entry is known to lie inside; every buffer it takes is
// given back, on failure at once.
struct counting_buffers {
    static inline int taken = 0;
    static inline int given_back = 0;
    static inline std::size_t last_size = 0;
    static inline bool refuse = false;
    static void* allocate(std::size_t size) {
        last_size = size;
        if (refuse) {
            return nullptr;
        }
        ++taken;
        return std::malloc(size);
    }
    static void release(void* b) {
        ++given_back;
        std::free(b);
    }
    static void reset(bool refusing) {
        taken = given_back = 0;
        last_size = 0;
        refuse = refusing;
    }
};
constexpr buffer_source counted{counting_buffers::allocate, counting_buffers::release};

// Bytes in memory whose reads fail past `readable`, as a file's may.
class failing_source final : public fl4::byte_source {
  public:
    failing_source(const bytes& b, std::uint64_t readable) : b_(b), readable_(readable) {}
    std::uint64_t size() const override { return b_.size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        if (pos + count > readable_) {
            return false;
        }
        std::memcpy(to, b_.data() + pos, count);
        return true;
    }

  private:
    const bytes& b_;
    std::uint64_t readable_;
};

TEST(ReadEntry, TheEntrysBytesFromTheCallersSource) {
    // data_base 20: the records' offsets count from byte 20.
    const bytes a = testkit::make_fl4({{"x", {9, 8, 7, 6}}, {"y", {5, 4}}}, 20);
    const fl4::memory_source source(a.data(), a.size());
    fl4::fl4_header header;
    ASSERT_EQ(fl4::check_header(source, header), fl4::header_verdict::accepted);
    fl4::directory_walk walk(source, header);
    fl4::fl4_dir_entry x;
    fl4::fl4_dir_entry y;
    ASSERT_TRUE(walk.next(x) && walk.next(y));
    ASSERT_EQ(y.offset, 12u);
    counting_buffers::reset(false);
    {
        fl4::entry_buffer into(&counted);
        ASSERT_EQ(fl4::read_entry(source, header, y, into), fl4::entry_verdict::read);
        EXPECT_EQ(bytes(into.data(), into.data() + into.size()), bytes({5, 4}));
        EXPECT_EQ(counting_buffers::last_size, 2u);
        ASSERT_EQ(fl4::read_entry(source, header, x, into), fl4::entry_verdict::read);
        EXPECT_EQ(bytes(into.data(), into.data() + into.size()), bytes({9, 8, 7, 6}));
        EXPECT_EQ(counting_buffers::given_back, 1) << "the first bytes went back first";
    }
    EXPECT_EQ(counting_buffers::taken, 2);
    EXPECT_EQ(counting_buffers::given_back, 2);
}

TEST(ReadEntry, RefusalsHoldNoBuffer) {
    const bytes a = testkit::make_fl4({{"x", {9, 8, 7, 6}}});
    fl4::fl4_header header;
    const fl4::memory_source whole(a.data(), a.size());
    ASSERT_EQ(fl4::check_header(whole, header), fl4::header_verdict::accepted);
    fl4::fl4_dir_entry x;
    x.offset = 0;
    x.size = 4;

    // Past the end by one byte, and a size no archive holds: nothing asked for.
    counting_buffers::reset(false);
    fl4::entry_buffer into(&counted);
    for (const std::uint32_t size : {std::uint32_t(a.size() - 28 + 1), 0xFFFF'FFFFu}) {
        x.size = size;
        EXPECT_EQ(fl4::read_entry(whole, header, x, into), fl4::entry_verdict::outside) << size;
    }
    EXPECT_EQ(counting_buffers::last_size, 0u) << "no buffer asked for";

    x.size = 4;
    counting_buffers::reset(true);
    EXPECT_EQ(fl4::read_entry(whole, header, x, into), fl4::entry_verdict::no_memory);
    EXPECT_EQ(counting_buffers::last_size, 4u);

    counting_buffers::reset(false);
    const failing_source failing(a, 28 + 3);
    EXPECT_EQ(fl4::read_entry(failing, header, x, into), fl4::entry_verdict::cannot_read);
    EXPECT_EQ(counting_buffers::taken, 1);
    EXPECT_EQ(counting_buffers::given_back, 1) << "the buffer went back at once";
    EXPECT_EQ(into.data(), nullptr);
    EXPECT_EQ(into.size(), 0u);
}

}  // namespace
}  // namespace tavrel
