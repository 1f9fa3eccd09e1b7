// The costs of putting back that a hostile archive could make grow faster
// than its size: matching an input against many records of one file name,
// and many records over the bytes of one entry that expands into a long
// sound. Both stay linear: matching looks only at the records of the input's
// key or name, and shared bytes are decoded once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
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
        benchmark::DoNotOptimize(said.back().text.size());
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

}  // namespace
