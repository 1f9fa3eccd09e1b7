// The archive writer in-process: where entries go when data_base lies past
// the header, and the refusal of an archive the format's 31-bit positions
// cannot reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fl4/fl4.h"
#include "sound/bytes.h"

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

}  // namespace
}  // namespace tavrel
