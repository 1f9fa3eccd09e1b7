// The archive writer and the rebuild in-process (under Wine too): where
// entries go when data_base lies past the header, the bytes of a game's
// archive that a rebuild keeps, and the refusal of an archive the format's
// 31-bit positions cannot reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "sound/bytes.h"
#include "sound/sound_entry.h"
#include "wv3_entries.h"

namespace tavrel {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes contents(const fl4::memory_sink& sink) {
    return bytes(sink.bytes().begin(), sink.bytes().end());
}

fl4::list<std::uint8_t> list_of(const bytes& b) {
    fl4::list<std::uint8_t> l;
    EXPECT_TRUE(l.append(b.data(), b.size()));
    return l;
}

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
    const bytes entry = {7, 7};
    bytes whole = testkit::fl4_header(28, 3072, 30, 2);
    testkit::append(whole, entry);
    whole.resize(whole.size() + 3072, 0);
    testkit::append(whole, testkit::fl4_dir_record(0, 2, "a.x"));
    testkit::append(whole, testkit::fl4_dir_record(2, 0, ""));
    {
        fl4::memory_source source(whole.data(), whole.size());
        fl4::archive_layout layout;
        std::uint32_t bad = 0;
        ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);
        ASSERT_EQ(layout.records.size(), 2u);
        EXPECT_EQ(layout.records[1].name_length, 0u);
        EXPECT_EQ(layout.after_directory_size, 0u);
    }
    const struct {
        const char* what;
        std::size_t cut;  // bytes of `whole` kept
        fl4::layout_verdict verdict;
        std::string reason;
    } cases[] = {
        {"one byte of the last record missing", whole.size() - 1,
         fl4::layout_verdict::directory_truncated,
         "directory record 2 of 2 lies past the end of the file"},
        {"cut right after the footer", 30 + 3072, fl4::layout_verdict::directory_truncated,
         "directory record 1 of 2 lies past the end of the file"},
        {"cut one byte into the footer", 30 + 3071, fl4::layout_verdict::footer_outside,
         "the footer lies past the end of the file"},
    };
    for (const auto& c : cases) {
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.cut));
        fl4::memory_source source(cut.data(), cut.size());
        fl4::archive_layout layout;
        std::uint32_t bad = 0;
        const fl4::layout_verdict v = fl4::read_layout(source, layout, bad);
        EXPECT_EQ(v, c.verdict) << c.what;
        EXPECT_EQ(fl4::reason(v, layout, bad), c.reason) << c.what;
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

    fl4::memory_source source(game.data(), game.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);

    fl4::memory_sink sink;
    replace_these supply({{2, bytes{9, 9, 9, 9}}});
    ASSERT_EQ(fl4::rebuild(source, layout, supply, sink), fl4::write_failure::none);
    EXPECT_EQ(contents(sink), want);

    fl4::memory_sink stopped;
    replace_these refuses({{2, bytes{}}});
    EXPECT_EQ(fl4::rebuild(source, layout, refuses, stopped), fl4::write_failure::stopped);
}

// An outside offset that the rebuilt archive would reach moves past its end.
TEST(Rebuild, AnEntryOutsideStaysOutside) {
    const std::vector<testkit::fl4_file> entries = {{"a.x", bytes(100, 3)}, {"b.x", bytes(4, 4)}};
    // "b.x" ends one byte past the game's end (28 + 100 + 3072 + 2 * 12
    // bytes), and inside it once "a.x" is replaced by a longer entry.
    constexpr std::uint32_t game_end = 28 + 100 + 3072 + 2 * 12;
    const bytes game = game_bytes(entries, {}, {}, {{1, game_end + 1 - 4 - game_data_base}});
    fl4::memory_source source(game.data(), game.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);
    ASSERT_FALSE(fl4::entry_inside(source, layout.header, layout.records[1]));
    fl4::memory_sink sink;
    replace_these supply({{0, bytes(200, 8)}});
    ASSERT_EQ(fl4::rebuild(source, layout, supply, sink), fl4::write_failure::none);
    const bytes out = contents(sink);
    fl4::memory_source rebuilt(out.data(), out.size());
    fl4::archive_layout again;
    ASSERT_EQ(fl4::read_layout(rebuilt, again, bad), fl4::layout_verdict::accepted);
    ASSERT_EQ(again.records.size(), 2u);
    EXPECT_FALSE(fl4::entry_inside(rebuilt, again.header, again.records[1]));
    EXPECT_EQ(again.records[1].size, 4u);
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

class DirectoryWalk : public testing::TestWithParam<walk_case> {};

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
                         testing::Values(walk_case{"AllThree", 3, 0, 3, true},
                                         walk_case{"CountBelowTheRecords", 2, 0, 2, true},
                                         walk_case{"CountAboveTheRecords", 5, 0, 3, false},
                                         walk_case{"NameCutShort", 3, 20 + 1, 2, false},
                                         walk_case{"HeadCutShort", 3, 20 + 14 - 8, 2, false}),
                         [](const testing::TestParamInfo<walk_case>& info) {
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
