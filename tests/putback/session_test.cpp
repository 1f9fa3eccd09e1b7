// The putting-back session for both of its callers: tavrel-pack's pattern, a
// front-end that hears every message, opens its sink and hands over each
// job's entry in order (session::run), and the page's, a step at a time with
// the entries kept elsewhere and the archive written as pieces. The session
// orders the job: every input taken and every refusal found before the sink
// is opened or anything encoded, the jobs in the archive's order, the
// archive written; both patterns write the same archive.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "names/names.h"
#include "putback/putback.h"
#include "sound/bytes.h"
#include "support/counted_source.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace tavrel {
namespace {

using testing::counted_source;
using testkit::bytes;

// The WV3.0 header's block align, as the format lays it out.
constexpr std::size_t wv3_block_align_at = 12;

// A game of five records: "dup.wv5" and "dup.wv3" write one file, whose
// sound is the later's; "readme.txt" is no sound. The title's block align
// is the game's own (7), which a replacement of its channels keeps.
bytes game_archive() {
    bytes title = testkit::encode_wv3(std::vector<std::int16_t>(280, 300), 1, 22050);
    write_u16le(title.data() + wv3_block_align_at, 7);
    return testkit::make_fl4({
        {"title.wv3", title},
        {"dup.wv5", testkit::encode_wv5a(std::vector<std::int16_t>(40, 9), 1, 22050)},
        {"readme.txt", bytes{'h', 'i'}},
        {"dup.wv3", testkit::encode_wv3(std::vector<std::int16_t>(560, -40), 2, 44100)},
        {"bgm/town.wv5", testkit::encode_wv5a(std::vector<std::int16_t>(80, 5), 2, 11025)},
    });
}

// The records an input can replace: the last sound of each file.
const std::vector<std::size_t> replaceable_records = {0, 3, 4};

// The WAV files given back, by name.
std::map<std::string, bytes> wav_files() {
    return {
        {"title.wav", testkit::wav_file(std::vector<std::int16_t>(420, 1000), 1, 22050)},
        {"dup.wav", testkit::wav_file(std::vector<std::int16_t>(300, -7), 2, 44100)},
        {"bgm/town.wav", testkit::wav_file(std::vector<std::int16_t>(100, 70), 1, 8000)},
        {"new.wav", testkit::wav_file(std::vector<std::int16_t>(200, 3), 1, 32000)},
    };
}

// tavrel-pack's pattern, in memory: each step it is asked for is noted, and
// each job is encoded when its entry is asked for.
class memory_front final : public putback::front_end {
  public:
    std::map<std::string, bytes> files = wav_files();
    std::vector<std::string> steps;
    std::vector<std::string> heard;  // every message, as "file: text"
    std::vector<putback::encode_job> jobs;
    fl4::memory_sink sink;
    testing::full_sink full;
    bool refuse_sink = false;
    bool sink_full = false;
    std::optional<std::size_t> too_long_at;  // the job said to be too long
    std::function<void()> on_sink;           // what happens as the sink is opened

    void say(const putback::messages& said) override {
        for (const putback::message& m : said) {
            heard.push_back(putback::line(m));
        }
    }
    fl4::byte_sink* open_sink() override {
        steps.push_back("sink");
        if (on_sink) {
            on_sink();
        }
        return refuse_sink ? nullptr : sink_full ? static_cast<fl4::byte_sink*>(&full) : &sink;
    }
    void start(const std::vector<putback::encode_job>& given) override {
        std::string names;
        for (const putback::encode_job& j : given) {
            names += " " + j.input;
        }
        steps.push_back("start" + names);
        jobs = given;
    }
    putback::verdict entry_of(std::size_t k, const std::uint8_t*& data,
                              std::size_t& size) override {
        steps.push_back("entry " + std::to_string(k));
        if (too_long_at == k) {
            return putback::verdict::too_long;
        }
        putback::messages said;
        entry_.clear();
        const bytes& wav = files.at(jobs[k].input);
        const putback::verdict v = putback::encode(jobs[k], wav.data(), wav.size(), entry_, said);
        say(said);
        data = entry_.data();
        size = entry_.size();
        return v;
    }
    std::string write_reason() override { return "No space left on device"; }
    std::string read_reason() override { return "it is gone"; }

    bytes written() const { return bytes(sink.bytes().begin(), sink.bytes().end()); }

  private:
    std::vector<std::uint8_t> entry_;
};

// Inputs keyed as from the working folder.
std::vector<putback::named_input> named(const std::vector<std::string>& names) {
    std::vector<putback::named_input> inputs;
    for (const std::string& n : names) {
        inputs.push_back({n, names::same_file_key(n)});
    }
    return inputs;
}

// The archive the game becomes with `by_record`'s WAV files in place, made
// from the rules below the session: the rebuild of fl4, the encoder for the
// entry's sound as tavrel decodes it, the search given.
bytes rebuilt_by_hand(const bytes& game, const std::map<std::size_t, std::string>& by_record,
                      wv3_search search) {
    const fl4::memory_source source(game.data(), game.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    EXPECT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);
    class encoded final : public fl4::entry_supplier {
      public:
        std::map<std::size_t, std::vector<std::uint8_t>> entries;
        bool replaces(std::size_t record) const override { return entries.contains(record); }
        bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) override {
            data = entries.at(record).data();
            size = entries.at(record).size();
            return true;
        }
    } supply;
    const std::map<std::string, bytes> files = wav_files();
    for (const auto& [record, file] : by_record) {
        const std::optional<sound_fields> sound =
            putback::decodable_sound(source, layout.header, layout.records[record]);
        EXPECT_TRUE(sound.has_value()) << file;
        putback::messages said;
        const bytes& wav = files.at(file);
        EXPECT_EQ(putback::encode_replacement(file, wav.data(), wav.size(), *sound, search,
                                              supply.entries[record], said),
                  putback::verdict::done);
    }
    fl4::memory_sink sink;
    EXPECT_EQ(fl4::rebuild(source, layout, supply, sink), fl4::write_failure::none);
    return bytes(sink.bytes().begin(), sink.bytes().end());
}

struct opened_game {
    bytes archive = game_archive();
    counted_source source{archive};
    putback::session session;
    putback::messages said;
    putback::verdict how;

    explicit opened_game(wv3_search search = wv3_search::per_half) {
        putback::replacement_options options;
        options.search = search;
        how = session.open_game(source, "game.fl4", false, options, said);
    }
};

// tavrel-pack's pattern: the inputs, given in any order, are all taken before
// the sink is opened; the jobs follow the directory, each with its entry's
// sound and the session's options; the archive is the one the rules make.
TEST(SessionRun, EveryInputTakenThenTheSinkThenTheJobsInTheArchivesOrder) {
    for (const wv3_search search : {wv3_search::per_half, wv3_search::look_ahead}) {
        opened_game g(search);
        ASSERT_EQ(g.how, putback::verdict::done);
        memory_front front;
        ASSERT_EQ(g.session.run(named({"bgm/town.wav", "title.wav", "dup.wav"}), front, "out.fl4"),
                  putback::verdict::done);
        EXPECT_EQ(front.steps,
                  (std::vector<std::string>{"sink", "start title.wav dup.wav bgm/town.wav",
                                            "entry 0", "entry 1", "entry 2"}));
        ASSERT_EQ(front.jobs.size(), 3u);
        const struct {
            sound_format format;
            std::uint16_t channels;
            std::uint32_t rate;
            std::uint16_t block_align;
        } want[] = {{sound_format::wv3, 1, 22050, 7},
                    {sound_format::wv3, 2, 44100, 4},
                    {sound_format::wv5a, 2, 11025, 0}};
        for (std::size_t k = 0; k < 3; ++k) {
            const putback::encode_job& j = front.jobs[k];
            ASSERT_TRUE(j.replaces.has_value()) << j.input;
            EXPECT_EQ(j.format, want[k].format) << j.input;
            EXPECT_EQ(j.replaces->format, want[k].format) << j.input;
            EXPECT_EQ(j.replaces->channels, want[k].channels) << j.input;
            EXPECT_EQ(j.replaces->sample_rate, want[k].rate) << j.input;
            EXPECT_EQ(j.replaces->block_align, want[k].block_align) << j.input;
            EXPECT_EQ(j.options.search, search) << j.input;
        }
        // What the encoder said, as each entry was made.
        EXPECT_EQ(front.heard,
                  (std::vector<std::string>{"bgm/town.wav: warning: 8000 Hz mono, the entry it "
                                            "replaces had 11025 Hz stereo"}));
        EXPECT_EQ(front.written(),
                  rebuilt_by_hand(g.archive,
                                  {{0, "title.wav"}, {3, "dup.wav"}, {4, "bgm/town.wav"}}, search));
    }
}

// A refusal stops the run where it is found, before the sink is opened and
// before anything is encoded, with the one message that says why.
TEST(SessionRun, TheFirstRefusalStopsBeforeTheSinkAndEveryEncoding) {
    const struct {
        const char* what;
        std::vector<std::string> inputs;
        putback::verdict verdict;
        std::string said;
    } cases[] = {
        {"no entry",
         {"title.wav", "readme.wav", "dup.wav"},
         putback::verdict::no_entry,
         "readme.wav: matches no sound entry of game.fl4"},
        {"one entry twice",
         {"dup.wav", "title.wav", "./dup.wav", "nothing.wav"},
         putback::verdict::entry_taken,
         "./dup.wav: replaces the same entry as dup.wav"},
        {"the last input",
         {"title.wav", "elsewhere/none.wav"},
         putback::verdict::no_entry,
         "elsewhere/none.wav: matches no sound entry of game.fl4"},
    };
    for (const auto& c : cases) {
        opened_game g;
        memory_front front;
        EXPECT_EQ(g.session.run(named(c.inputs), front, "out.fl4"), c.verdict) << c.what;
        EXPECT_TRUE(front.steps.empty()) << c.what;
        EXPECT_EQ(front.heard, std::vector<std::string>{c.said}) << c.what;
    }
}

// After the sink: a front-end that cannot open one stops the run; an entry
// refused stops it there, no later entry asked for; a write that fails and a
// game that can no longer be read are said of the archive and of the game.
TEST(SessionRun, WhatStopsARunOnceTheSinkIsAsked) {
    {
        opened_game g;
        memory_front front;
        front.refuse_sink = true;
        EXPECT_EQ(g.session.run(named({"title.wav"}), front, "out.fl4"),
                  putback::verdict::write_failed);
        EXPECT_EQ(front.steps, std::vector<std::string>{"sink"});
    }
    {
        opened_game g;
        memory_front front;
        front.too_long_at = 1;
        EXPECT_EQ(g.session.run(named({"title.wav", "dup.wav", "bgm/town.wav"}), front, "out.fl4"),
                  putback::verdict::too_long);
        EXPECT_EQ(front.steps.back(), "entry 1");
    }
    {
        opened_game g;
        memory_front front;
        front.sink_full = true;
        EXPECT_EQ(g.session.run(named({"title.wav"}), front, "out.fl4"),
                  putback::verdict::write_failed);
        EXPECT_EQ(front.heard, std::vector<std::string>{"out.fl4: cannot write: No space left on "
                                                        "device"});
    }
    {
        opened_game g;
        memory_front front;
        front.on_sink = [&g] { g.source.broken = true; };
        EXPECT_EQ(g.session.run(named({"dup.wav"}), front, "out.fl4"),
                  putback::verdict::read_failed);
        EXPECT_EQ(front.heard, std::vector<std::string>{
                                   "game.fl4: cannot read the entries it keeps: it is gone"});
    }
}

// A new archive through the same run: every name checked first, the entries
// in the order given, each the encoder's entry for its file in the format.
TEST(SessionRun, ANewArchiveOfItsInputsInTheirOrder) {
    for (const sound_format format : {sound_format::wv3, sound_format::wv5a}) {
        putback::session session;
        session.open_new(format, false, {});
        memory_front front;
        ASSERT_EQ(session.run(named({"new.wav", "bgm/town.wav"}), front, "out.fl4"),
                  putback::verdict::done);
        const char* ext = format == sound_format::wv3 ? ".wv3" : ".wv5";
        EXPECT_EQ(front.steps, (std::vector<std::string>{"sink", "start new.wav bgm/town.wav",
                                                         "entry 0", "entry 1"}));
        EXPECT_EQ(session.entry_names(),
                  (std::vector<std::string>{std::string("new") + ext, std::string("town") + ext}));
        std::vector<testkit::fl4_file> want;
        for (const char* file : {"new.wav", "bgm/town.wav"}) {
            std::vector<std::uint8_t> entry;
            putback::messages said;
            const bytes wav = wav_files().at(file);
            ASSERT_EQ(putback::encode_new(file, wav.data(), wav.size(), format,
                                          wv3_search::per_half, entry, said),
                      putback::verdict::done);
            want.push_back({"", bytes(entry.begin(), entry.end())});
        }
        want[0].name = session.entry_names()[0];
        want[1].name = session.entry_names()[1];
        EXPECT_EQ(front.written(), testkit::make_fl4(want));
        EXPECT_TRUE(front.heard.empty());
    }
    putback::session session;
    session.open_new(sound_format::wv3, false, {});
    memory_front front;
    EXPECT_EQ(session.run(named({"new.wav", "elsewhere/new.wav"}), front, "out.fl4"),
              putback::verdict::name_refused);
    EXPECT_TRUE(front.steps.empty());
    EXPECT_EQ(front.heard, std::vector<std::string>{
                               "elsewhere/new.wav: gives the entry name new.wv3, as new.wav does"});
}

// What the page's lister found of every record, as tavrel decodes it.
void learn_every_sound(opened_game& g) {
    const fl4::memory_source source(g.archive.data(), g.archive.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    ASSERT_EQ(fl4::read_layout(source, layout, bad), fl4::layout_verdict::accepted);
    for (std::size_t r = 0; r < layout.records.size(); ++r) {
        g.session.learn_sound(r,
                              putback::decodable_sound(source, layout.header, layout.records[r]));
    }
}

// The page's pattern: what the listing found of each record is learnt, so
// that neither the records it may replace nor matching read an entry again;
// an input for one record is taken only where tavrel-pack would replace it.
TEST(SessionSteps, TheListingsSoundsAndTheRecordsThatCanBeReplaced) {
    opened_game g;
    ASSERT_EQ(g.how, putback::verdict::done);
    learn_every_sound(g);
    g.source.read = 0;
    std::vector<std::size_t> replaceable;
    for (std::size_t r = 0; r < g.session.record_count(); ++r) {
        if (g.session.replaceable(r)) {
            replaceable.push_back(r);
        }
    }
    EXPECT_EQ(replaceable, replaceable_records);
    putback::messages said;
    std::size_t record = 99;
    EXPECT_EQ(g.session.take({"dup.wav", "dup.wav"}, record, said), putback::verdict::done);
    EXPECT_EQ(record, 3u);
    EXPECT_EQ(g.source.read, 0u) << "an entry read again";

    const struct {
        std::size_t record;
        putback::verdict verdict;
        std::string said;
    } cases[] = {
        {0, putback::verdict::done, ""},
        {1, putback::verdict::no_entry,
         "a.wav: entry dup.wv5 is no sound that tavrel-pack replaces"},
        {2, putback::verdict::no_entry,
         "a.wav: entry readme.txt is no sound that tavrel-pack replaces"},
        {4, putback::verdict::done, ""},
        {5, putback::verdict::no_entry, "a.wav: entry 5 is no sound that tavrel-pack replaces"},
    };
    for (const auto& c : cases) {
        said.clear();
        EXPECT_EQ(g.session.take_for(c.record, "a.wav", said), c.verdict) << c.record;
        EXPECT_EQ(said.empty() ? "" : putback::line(said[0]), c.said) << c.record;
    }
    EXPECT_EQ(g.session.taken_records(), (std::vector<std::size_t>{0, 3, 4}));
}

// Batches: within one a second input for an entry is refused; a later one's
// replaces the earlier, whose take is then stale, and so is one put back.
TEST(SessionSteps, ALaterBatchReplacesAndMakesEarlierTakesStale) {
    opened_game g;
    putback::messages said;
    std::size_t record = 0;
    ASSERT_EQ(g.session.take({"title.wav", "title.wav"}, record, said), putback::verdict::done);
    const std::uint64_t first = g.session.ticket(0);
    EXPECT_EQ(g.session.take({"x/title.wav", "title.wav"}, record, said),
              putback::verdict::entry_taken);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]), "x/title.wav: replaces the same entry as title.wav");
    g.session.next_batch();
    said.clear();
    ASSERT_EQ(g.session.take({"x/title.wav", "title.wav"}, record, said), putback::verdict::done);
    EXPECT_TRUE(said.empty());
    EXPECT_EQ(g.session.job(0).input, "x/title.wav");
    EXPECT_FALSE(g.session.kept(0, first, 10)) << "an earlier take's entry";
    EXPECT_TRUE(g.session.kept(0, g.session.ticket(0), 10));
    ASSERT_EQ(g.session.take_for(0, "y.wav", said), putback::verdict::done);
    EXPECT_EQ(g.session.job(0).input, "y.wav");
    const std::uint64_t third = g.session.ticket(0);
    g.session.put_back(0);
    EXPECT_FALSE(g.session.taken(0));
    EXPECT_FALSE(g.session.kept(0, third, 10)) << "a take put back";
}

// The archive as pieces, the entries encoded from their jobs alone (as a
// worker does, with no game) and kept elsewhere: put together, it is the
// archive tavrel-pack's run writes for the same files, and the game's bytes
// are not read to make it. A record whose entry is not kept (still being
// encoded, or refused) and one put back keep the game's bytes.
TEST(SessionSteps, PiecesOfKeptEntriesAreTheArchiveTavrelPackWrites) {
    opened_game g;
    learn_every_sound(g);
    putback::messages said;
    std::size_t record = 0;
    std::map<std::size_t, std::vector<std::uint8_t>> kept;
    for (const char* file : {"title.wav", "dup.wav", "bgm/town.wav", "x.wav"}) {
        if (g.session.take({file, file}, record, said) != putback::verdict::done) {
            continue;
        }
        const putback::encode_job job = g.session.job(record);  // all the worker is given
        const bytes wav = wav_files().at(file);
        putback::messages heard;
        ASSERT_EQ(putback::encode(job, wav.data(), wav.size(), kept[record], heard),
                  putback::verdict::done);
        ASSERT_TRUE(g.session.kept(record, g.session.ticket(record), kept[record].size()));
    }
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(putback::line(said[0]), "x.wav: matches no sound entry of game.fl4");

    const auto put_together = [&](const fl4::piece_list& pieces) {
        bytes out;
        for (const fl4::piece_list::piece& p : pieces.pieces()) {
            const auto at = static_cast<std::ptrdiff_t>(p.at);
            const auto end = static_cast<std::ptrdiff_t>(p.at + p.size);
            switch (p.what) {
                case fl4::piece_list::kind::bytes:
                    out.insert(out.end(), pieces.bytes().begin() + at,
                               pieces.bytes().begin() + end);
                    break;
                case fl4::piece_list::kind::range:
                    out.insert(out.end(), g.archive.begin() + at, g.archive.begin() + end);
                    break;
                case fl4::piece_list::kind::kept:
                    EXPECT_EQ(kept.at(p.at).size(), p.size);
                    out.insert(out.end(), kept.at(p.at).begin(), kept.at(p.at).end());
                    break;
            }
        }
        return out;
    };
    g.source.read = 0;
    fl4::piece_list pieces(g.source);
    ASSERT_EQ(g.session.write_pieces(pieces, said), putback::verdict::done);
    EXPECT_EQ(g.source.read, 0u);
    EXPECT_EQ(put_together(pieces),
              rebuilt_by_hand(g.archive, {{0, "title.wav"}, {3, "dup.wav"}, {4, "bgm/town.wav"}},
                              wv3_search::per_half));
    opened_game pack;
    memory_front front;
    ASSERT_EQ(pack.session.run(named({"title.wav", "dup.wav", "bgm/town.wav"}), front, "game.fl4"),
              putback::verdict::done);
    EXPECT_EQ(put_together(pieces), front.written());

    // The town taken again, its entry not yet kept; the title put back.
    g.session.next_batch();
    ASSERT_EQ(g.session.take({"bgm/town.wav", "bgm/town.wav"}, record, said),
              putback::verdict::done);
    g.session.put_back(0);
    fl4::piece_list fewer(g.source);
    ASSERT_EQ(g.session.write_pieces(fewer, said), putback::verdict::done);
    EXPECT_EQ(put_together(fewer),
              rebuilt_by_hand(g.archive, {{3, "dup.wav"}}, wv3_search::per_half));

    putback::session fresh;
    fresh.open_new(sound_format::wv3, false, {});
    said.clear();
    EXPECT_EQ(fresh.write_pieces(fewer, said), putback::verdict::archive_refused);
    EXPECT_EQ(said.size(), 1u);
}

}  // namespace
}  // namespace tavrel
