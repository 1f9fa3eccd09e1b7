// The rebuild of a game's archive, in memory, on arbitrary archive bytes:
// every archive read_layout accepts is rebuilt, each decodable entry of even
// number replaced, and the result read back. Besides what the sanitizers
// catch, the rebuilt archive must hold every byte of the game's but the
// replaced entries': header fields, the bytes up to data_base, the footer,
// every record's name, kept entries, records outside kept outside, and the
// bytes after the directory.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fl4/fl4.h"
#include "fuzz_contract.h"
#include "fuzz_supply.h"
#include "putback/putback.h"

namespace {

using namespace tavrel;

constexpr tavrel::fuzzing::contract require{"rebuild"};

std::vector<std::uint8_t> bytes_at(const fl4::byte_source& s, std::uint64_t at, std::uint64_t n) {
    std::vector<std::uint8_t> b(static_cast<std::size_t>(n));
    require(s.read_at(at, b.data(), b.size()), "a kept range lies outside");
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A buffer of exactly the file's size, so that ASan sees any read past it.
    const std::vector<std::uint8_t> file(data, data + size);
    const fl4::memory_source game(file.data(), file.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    if (fl4::read_layout(game, layout, bad) != fl4::layout_verdict::accepted) {
        return 0;
    }
    std::vector<bool> replaced(layout.records.size());
    for (std::size_t i = 0; i < replaced.size(); i += 2) {
        replaced[i] = putback::decodable_sound(game, layout.header, layout.records[i]).has_value();
    }
    fl4::memory_sink sink;
    fuzzing::fixed_supply supply(replaced);
    require(fl4::rebuild(game, layout, supply, sink) == fl4::write_failure::none,
            "a rebuild refused");

    const fl4::memory_source out(sink.bytes().data(), sink.bytes().size());
    fl4::archive_layout again;
    require(fl4::read_layout(out, again, bad) == fl4::layout_verdict::accepted, "not read back");
    require(std::memcmp(again.header.bytes.data(), layout.header.bytes.data(), 14) == 0 &&
                std::memcmp(&again.header.bytes[22], &layout.header.bytes[22], 6) == 0 &&
                again.header.file_count == layout.header.file_count,
            "header changed");
    require(std::equal(again.before_data.begin(), again.before_data.end(),
                       layout.before_data.begin(), layout.before_data.end()),
            "bytes before data_base changed");
    require(again.footer == layout.footer, "footer changed");
    require(bytes_at(out, again.after_directory_at, again.after_directory_size) ==
                bytes_at(game, layout.after_directory_at, layout.after_directory_size),
            "bytes after the directory changed");
    for (std::size_t i = 0; i < layout.records.size(); ++i) {
        const fl4::fl4_dir_entry& was = layout.records[i];
        const fl4::fl4_dir_entry& now = again.records[i];
        require(now.stored_name() == was.stored_name(), "a name changed");
        if (!fl4::entry_inside(game, layout.header, was)) {
            require(!fl4::entry_inside(out, again.header, now) && now.size == was.size,
                    "an entry outside came inside");
            continue;
        }
        require(fl4::entry_inside(out, again.header, now), "an entry went outside");
        const std::vector<std::uint8_t> bytes =
            bytes_at(out, fl4::entry_position(again.header, now), now.size);
        require(replaced[i]
                    ? bytes == std::vector<std::uint8_t>(std::begin(fuzzing::replacement),
                                                         std::end(fuzzing::replacement))
                    : bytes == bytes_at(game, fl4::entry_position(layout.header, was), was.size),
                "an entry's bytes changed");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
