// The costs of putting back that a hostile archive could make grow faster
// than its size: matching an input against many records of one file name,
// many records over the bytes of one entry that expands into a long sound,
// and indexes flooded by crafted ranges and names. All stay linear or
// n log n: matching looks only at the records of the input's key or name,
// shared bytes are decoded once, and the indexes are sorted, not hashed.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "putback/putback.h"
#include "wv5a_entries.h"

namespace {

using tavrel::testkit::bytes;

// `records` directory records named by `name_of`, all over one entry.
template <typename NameOf>
bytes shared_entry_archive(const bytes& entry, std::size_t records, NameOf name_of) {
    namespace kit = tavrel::testkit;
    bytes a = kit::fl4_header(28, 3072, static_cast<std::uint32_t>(28 + entry.size()),
                              static_cast<std::uint32_t>(records));
    kit::append(a, entry);
    kit::append(a, bytes(3072, 0));
    for (std::size_t i = 0; i < records; ++i) {
        kit::append(a,
                    kit::fl4_dir_record(0, static_cast<std::uint32_t>(entry.size()), name_of(i)));
    }
    return a;
}

void match_once(benchmark::State& state, const bytes& archive, const std::string& input) {
    for (auto _ : state) {
        const tavrel::fl4::memory_source source(archive.data(), archive.size());
        tavrel::putback::game game;
        tavrel::putback::messages said;
        tavrel::putback::open_game(source, "game.fl4", false, game, said);
        std::size_t record = 0;
        benchmark::DoNotOptimize(game.match(input, input, record, said));
        benchmark::DoNotOptimize(said.size());
    }
}

// Records "00000/x.wv5" ... over one tiny sound; "x.wav" fits all of them.
void BM_MatchOneNameOfManyRecords(benchmark::State& state) {
    const bytes tiny = tavrel::testkit::wv5a_entry(1, 22050, 2, 1, {2, 128});
    const auto records = static_cast<std::size_t>(state.range(0));
    const bytes archive = shared_entry_archive(tiny, records, [](std::size_t i) {
        std::string name = std::to_string(10000 + i);
        name += "/x.wv5";
        return name;
    });
    match_once(state, archive, "x.wav");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_MatchOneNameOfManyRecords)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

// 100 records in 100 folders over one entry of 1024 runs of 65,535 silent
// samples (67 M samples from 4 KiB).
void BM_ManyRecordsOverOneLongSound(benchmark::State& state) {
    bytes runs;
    for (int i = 0; i < 1024; ++i) {
        runs.insert(runs.end(), {3, 0xFF, 0xFF, 128});
    }
    const bytes long_sound = tavrel::testkit::wv5a_entry(1, 22050, 1024 * 65535, 1024, runs);
    const auto records = static_cast<std::size_t>(state.range(0));
    const bytes archive = shared_entry_archive(long_sound, records, [](std::size_t i) {
        std::string name = "d";
        name += std::to_string(100 + i);
        name += "/t.wv5";
        return name;
    });
    match_once(state, archive, "t.wav");
}
BENCHMARK(BM_ManyRecordsOverOneLongSound)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// `records` records named "x.wv3", each over its own range, for which
// range_of(i) gives the offset and size: matching "x.wav" asks for every
// one of their sounds. The sizes are 2 GiB or more, so that every record
// lies outside and costs the same little to ask for.
template <typename RangeOf>
bytes ranges_archive(std::size_t records, RangeOf range_of) {
    namespace kit = tavrel::testkit;
    bytes a = kit::fl4_header(28, 3072, 28 + 64, static_cast<std::uint32_t>(records));
    kit::append(a, bytes(64, 0x11));
    kit::append(a, bytes(3072, 0));
    for (std::size_t i = 0; i < records; ++i) {
        const auto [offset, size] = range_of(i);
        kit::append(a, kit::fl4_dir_record(offset, size, "x.wv3"));
    }
    return a;
}

constexpr std::uint32_t two_gib = 0x8000'0000u;

// Ranges whose positions and sizes put them all into one bucket of a table
// hashed by an unseeded integer hash of position * 0x9E3779B97F4A7C15 ^
// size, at the bucket count such a table has for this many ranges.
void BM_MatchRangesCraftedForOneBucket(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    std::unordered_map<std::uint64_t, int> sized;
    for (std::size_t i = 0; i < records; ++i) {
        sized.emplace(i, 0);
    }
    const std::uint64_t buckets = sized.bucket_count();
    const bytes archive = ranges_archive(records, [&](std::size_t i) {
        const auto offset = static_cast<std::uint32_t>(i);
        const std::uint64_t mixed = (offset + std::uint64_t{28}) * 0x9E3779B97F4A7C15u;
        // The hash is mixed ^ size, which only the size's 32 bits change:
        // the first low half from there that gives bucket 0 and a size of
        // 2 GiB or more.
        std::uint64_t hash = mixed | 0xFFFF'FFFFu;
        hash -= hash % buckets;
        while (((hash ^ mixed) & 0xFFFF'FFFF'0000'0000u) != 0 || ((hash ^ mixed) & two_gib) == 0) {
            hash -= buckets;
        }
        return std::pair{offset, static_cast<std::uint32_t>(hash ^ mixed)};
    });
    match_once(state, archive, "x.wav");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_MatchRangesCraftedForOneBucket)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

// The same number of ranges at random.
void BM_MatchRandomRanges(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    std::mt19937 rng(5);
    const bytes archive = ranges_archive(records, [&](std::size_t) {
        return std::pair{static_cast<std::uint32_t>(rng()),
                         static_cast<std::uint32_t>(rng() | two_gib)};
    });
    match_once(state, archive, "x.wav");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_MatchRandomRanges)
    ->Arg(25000)
    ->Arg(100000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond);

// Names of 255 bytes that differ only in their last ones, in a folder of 200
// bytes, so that every comparison of two keys or two file names reads
// nearly all of them; or, to compare, short names.
void BM_OpenNamesOfOneLongPrefix(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    const bool long_names = state.range(1) != 0;
    const std::string folder = std::string(long_names ? 200 : 1, 'd') + "/";
    const std::string stem(long_names ? 255 - folder.size() - 11 : 1, 'n');  // 7 digits, ".wv5"
    const bytes tiny = tavrel::testkit::wv5a_entry(1, 22050, 2, 1, {2, 128});
    const bytes archive = shared_entry_archive(tiny, records, [&](std::size_t i) {
        return folder + stem + std::to_string(1000000 + i) + ".wv5";
    });
    const std::string input = folder + stem + std::to_string(1000000 + records / 2) + ".wav";
    match_once(state, archive, input);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records));
}
BENCHMARK(BM_OpenNamesOfOneLongPrefix)
    ->Args({25000, 1})
    ->Args({100000, 1})
    ->Args({25000, 0})
    ->Args({100000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
