// tavrel-pack's archive writer in-process: where entries go when data_base
// lies past the header, and the refusal of an archive the format's 31-bit
// positions cannot reach.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "pack/archive.h"
#include "sound/bytes.h"

namespace tavrel {
namespace {

using bytes = std::vector<std::uint8_t>;

bytes contents(std::FILE* f) {
    std::rewind(f);
    bytes out;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        out.push_back(static_cast<std::uint8_t>(c));
    }
    return out;
}

TEST(ArchiveWriter, EntriesStartAtDataBaseAfterTheKeptBytes) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    auto header = pack::new_header();
    write_u16le(&header[8], 100);
    const bytes kept(40, 0xEE);  // the game's bytes from 28 on, fewer than data_base needs
    pack::archive_writer w(f, header, kept);
    const bytes entry = {1, 2, 3};
    ASSERT_TRUE(w.add("e.x", entry.data(), entry.size()));
    ASSERT_TRUE(w.finish(bytes(3072, 0x11)));
    const bytes a = contents(f);
    std::fclose(f);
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
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    pack::archive_writer w(f, pack::new_header(), {});
    const bytes one(1, 0);
    const std::uint64_t room = (std::uint64_t{1} << 31) - 28 - 3072 - 9 - 3;
    EXPECT_FALSE(w.add("e.x", one.data(), room + 1));
    EXPECT_EQ(w.failure(), "the archive would be larger than 2 GiB");
    EXPECT_FALSE(w.finish(bytes(3072, 0)));
    EXPECT_EQ(contents(f).size(), 28u) << "nothing of the entry written";
    std::fclose(f);
}

}  // namespace
}  // namespace tavrel
