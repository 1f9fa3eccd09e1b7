/*
 * Turns WAV files into archive entries and writes a game's archive again with those entries in
 * place. open_game reads the layout, gives the records their keys and has index_records build the
 * sorted indexes and the empty memo slots; matching and the sound queries work on those, so they
 * need an opened game. Matching looks for the input's path first, then its file name, and decodes
 * candidate records through the memo to learn which ones tavrel writes a file for. Encoding is
 * separate from the game: it inspects the WAV, picks the plain or the fitted way and checks length
 * and memory before it converts samples. rebuild then lets fl4 pull the new bytes through an
 * adapter and turns its failure into a verdict and a message.
 */
#include "putback/putback.h"

#include <algorithm>
#include <memory>
#include <new>

#include "names/names.h"
#include "putback/fitting.h"
#include "putback/words.h"
#include "sound/sound_entry.h"
#include "sound/wv3_format.h"
#include "sound/wv5a_encoder.h"
#include "sound/wv5a_format.h"

namespace tavrel::putback {

namespace {

// A record's key and the records, file names and memo entries that follow it
// take well under this much each (a key is at most 769 bytes).
constexpr std::uint64_t bytes_per_record = 1024;

// The most sample frames an entry of `format` holds.
std::uint64_t most_frames(sound_format format, std::uint16_t channels) {
    // The WV3 limit counts samples over all channels, so it is divided by the channel count to
    // give frames: a stereo sound gets half the frames of a mono one. The product is widened to 64
    // bits before it is multiplied.
    return format == sound_format::wv3
               ? std::uint64_t{wv3_max_block_count} * wv3_samples_per_block / channels
               : wv5a_max_frame_count(channels);
}

}  // namespace

verdict inspect_sound(std::string_view file, const std::uint8_t* wav, std::size_t size,
                      wav_contents& found, messages& said) {
    // found is filled on refusal too, since reason() reads the cause from it.
    found = inspect_wav(wav, size);
    if (!found.ok()) {
        said.push_back({std::string(file), reason(found)});
        return verdict::wav_refused;
    }
    // A note is a warning and does not stop the job: the message is added and the verdict stays
    // done.
    if (!found.notes.empty()) {
        said.push_back({std::string(file), words::warning(warning(found))});
    }
    return verdict::done;
}

verdict refuse_too_long(std::string_view file, sound_format format, std::size_t samples,
                        std::uint16_t channels, messages& said) {
    // WV3 is checked on the total sample count alone, while WV5a needs the channel count as well.
    const bool fits =
        format == sound_format::wv3 ? wv3_fits(samples) : wv5a_fits(samples, channels);
    if (fits) {
        return verdict::done;
    }
    said.push_back({std::string(file), words::too_long(format, most_frames(format, channels))});
    return verdict::too_long;
}

// Callers probe the heap for this amount before they encode. The WV5a figure depends on the thread
// count, so it must be asked with the same `threads` that the encoder is then given.
std::uint64_t encoding_bytes(sound_format format, std::size_t samples, unsigned threads) {
    return format == sound_format::wv3 ? wv3_entry_size(samples)
                                       : wv5a_encoding_bytes(samples, threads);
}

// The caller must have checked the length with refuse_too_long first, because a false from either
// encoder is read here as lack of memory. block_align and search matter to WV3 alone; the WV5a
// branch drops them.
verdict encode_samples(const std::int16_t* samples, std::size_t count, std::uint16_t channels,
                       std::uint32_t rate, sound_format format, std::uint16_t block_align,
                       wv3_search search, std::vector<std::uint8_t>& out, unsigned threads) {
    const bool encoded =
        format == sound_format::wv3
            ? encode_wv3(samples, count, channels, rate, block_align, search, out, threads)
            : encode_wv5a(samples, count, channels, rate, out, threads);
    // It fits, so a refusal is a buffer the encoder could not have.
    return encoded ? verdict::done : verdict::no_memory;
}

namespace {

// Converts the samples and encodes them. Each buffer is taken once at the
// size it is used at: the samples from the heap, and where the encoding's own
// (std::vector's, which cannot say no without exceptions) would not fit
// beside them, no_memory before any is taken.
verdict encode_sound(std::string_view file, const wav_contents& found, sound_format format,
                     std::uint16_t block_align, wv3_search search, std::vector<std::uint8_t>& out,
                     messages& said, unsigned threads) {
    // Length comes first, so a sound that is too long gets its message and takes no sample buffer.
    if (const verdict v = refuse_too_long(file, format, found.sample_count, found.channels, said);
        v != verdict::done) {
        return v;
    }
    // A nothrow new gives null instead of an exception. For a count of zero it still gives a
    // non-null pointer, so an empty sound is not mistaken for lack of memory. The elements start
    // uninitialised and are filled by convert_wav_samples.
    const std::unique_ptr<std::int16_t[]> samples(new (std::nothrow)
                                                      std::int16_t[found.sample_count]);
    // The probe runs while the samples are held, so it asks for what the encoding needs beside
    // them. Probing before that allocation could succeed and the encoder's vector still fail.
    if (samples == nullptr || !room_for(encoding_bytes(format, found.sample_count, threads))) {
        return verdict::no_memory;
    }
    convert_wav_samples(found, samples.get());
    return encode_samples(samples.get(), found.sample_count, found.channels, found.sample_rate,
                          format, block_align, search, out, threads);
}

// The file name of a key: keys join their parts with '/', which no trail
// byte of code page 932 is.
std::string_view leaf_of_key(std::string_view key) {
    // Without a '/', rfind gives npos, and npos + 1 wraps to 0, so the whole key is returned. For
    // "a/b.wav" the slash is at 1 and the result is "b.wav".
    return key.substr(key.rfind('/') + 1);
}

}  // namespace

std::string line(const message& m) {
    return m.file + ": " + m.text;
}

message no_memory_message(std::string_view file) {
    return {std::string(file), words::no_memory()};
}

bool room_for(std::uint64_t bytes) {
    // Where size_t is 32 bits, the cast below would cut a larger request down to a small one that
    // succeeds.
    if (bytes > SIZE_MAX) {
        return false;
    }
    // A call of the allocation function itself: an allocation made by a
    // new-expression and freed unused may be left out by the compiler (clang
    // does), and the probe with it.
    void* const probe = ::operator new(static_cast<std::size_t>(bytes), std::nothrow);
    ::operator delete(probe);
    return probe != nullptr;
}

std::optional<sound_fields> decodable_sound(const fl4::byte_source& archive,
                                            const fl4::fl4_header& header,
                                            const fl4::fl4_dir_entry& record) {
    fl4::entry_buffer bytes;
    // A failed read, whatever its cause, gives the same empty result as bytes that do not decode.
    if (fl4::read_entry(archive, header, record, bytes) != fl4::entry_verdict::read) {
        return std::nullopt;
    }
    sound_entry entry{};
    entry.input = bytes.data();
    entry.input_size = bytes.size();
    if (!decode_entry(&entry)) {
        return std::nullopt;
    }
    // The decode was done to learn whether it succeeds. Its samples are released at once, and the
    // fields are read from the entry's own bytes.
    release_pcm(&entry);
    return sound_fields_of(bytes.data());
}

verdict open_game(const fl4::byte_source& archive, std::string_view name, bool utf8, game& g,
                  messages& said) {
    // Starting from an empty game drops the keys, indexes and memo of an archive opened before;
    // index_records appends to its vectors and relies on finding them empty.
    g = game{};
    g.source_ = &archive;
    g.name_ = name;
    std::uint32_t bad_record = 0;
    const fl4::layout_verdict v = fl4::read_layout(archive, g.layout_, bad_record);
    if (v == fl4::layout_verdict::out_of_memory) {
        return verdict::no_memory;
    }
    if (v != fl4::layout_verdict::accepted) {
        said.push_back({g.name_, reason(v, g.layout_, bad_record)});
        return verdict::archive_refused;
    }
    const std::size_t records = g.layout_.records.size();
    // The keys and indexes grow in std::vectors, so their whole size is tried beforehand: 1000
    // records ask for 1,024,000 bytes.
    if (!room_for(std::uint64_t{records} * bytes_per_record)) {
        return verdict::no_memory;
    }
    g.keys_.reserve(records);
    for (const fl4::fl4_dir_entry& rec : g.layout_.records) {
        // A record without a key still gets its empty place, so that keys_ is indexed by record
        // number like layout_.records.
        g.keys_.push_back(names::output_key(rec.name(), utf8));
        // A record outside the file is a warning and the archive still opens.
        if (!fl4::entry_inside(archive, g.layout_.header, rec)) {
            said.push_back({g.name_, words::entry_outside(names::shown_name(rec.name(), utf8))});
        }
    }
    g.index_records();
    return verdict::done;
}

// Runs once per opened game, after keys_ has one place per record. The slots and positions stored
// here are indexes into the vectors, so none of these may be reordered later on its own.
void game::index_records() {
    const std::size_t records = layout_.records.size();
    // Records over the same bytes (position and size) share a memo slot.
    struct range {
        std::uint64_t position;
        std::uint32_t size;
        std::size_t record;
        bool same_bytes(const range& r) const { return position == r.position && size == r.size; }
    };
    std::vector<range> ranges;
    ranges.reserve(records);
    for (std::size_t e = 0; e < records; ++e) {
        const fl4::fl4_dir_entry& rec = layout_.records[e];
        ranges.push_back({fl4::entry_position(layout_.header, rec), rec.size, e});
    }
    // Sorting by position and then size puts equal ranges side by side, so comparing neighbours is
    // enough to find them.
    std::sort(ranges.begin(), ranges.end(), [](const range& a, const range& b) {
        return a.position != b.position ? a.position < b.position : a.size < b.size;
    });
    range_slot_.resize(records);
    for (std::size_t i = 0; i < records; ++i) {
        // A new slot opens at each change of range. With records 0 and 2 at position 100, size 50,
        // and record 1 at position 200, size 10, the slots become 0, 1, 0. The same position with
        // another size is another slot.
        if (i == 0 || !ranges[i].same_bytes(ranges[i - 1])) {
            by_range_.emplace_back();
        }
        range_slot_[ranges[i].record] = by_range_.size() - 1;
    }

    // Records by key, each key's records in directory order.
    for (std::size_t e = 0; e < records; ++e) {
        if (keys_[e]) {
            by_key_.push_back(e);
        }
    }
    // Ties go by record number, so the last place of a run is the last record in the directory
    // with that key. written_by depends on this.
    std::sort(by_key_.begin(), by_key_.end(), [this](std::size_t a, std::size_t b) {
        const int c = keys_[a]->compare(*keys_[b]);
        return c != 0 ? c < 0 : a < b;
    });
    // Equal keys are adjacent now, and each stretch becomes one half-open run: sorted keys a, a, b
    // give [0, 2) and [2, 3).
    for (std::size_t i = 0; i < by_key_.size();) {
        std::size_t end = i + 1;
        while (end < by_key_.size() && *keys_[by_key_[end]] == *keys_[by_key_[i]]) {
            ++end;
        }
        by_leaf_.push_back({i, end});
        i = end;
    }
    // Distinct keys by file name, in the order their first records come.
    std::sort(by_leaf_.begin(), by_leaf_.end(), [this](const key_run& a, const key_run& b) {
        const std::size_t first_a = by_key_[a.begin];
        const std::size_t first_b = by_key_[b.begin];
        const int c = leaf_of_key(*keys_[first_a]).compare(leaf_of_key(*keys_[first_b]));
        return c != 0 ? c < 0 : first_a < first_b;
    });
}

// The outer optional says whether the bytes were tried, the inner one whether they decoded. The
// reference points into by_range_ and lasts until the game is opened again or destroyed.
const std::optional<sound_fields>& game::sound_of(std::size_t record) {
    // Records that share their bytes share one decode.
    std::optional<std::optional<sound_fields>>& known = by_range_[range_slot_[record]];
    if (!known) {
        // An empty result still fills the outer optional, so bytes that failed to decode are not
        // tried again.
        known = decodable_sound(*source_, layout_.header, layout_.records[record]);
    }
    return *known;
}

std::optional<sound_fields> game::known_sound(std::size_t record) const {
    // A slot not asked yet and one that did not decode both come back as nothing; a caller cannot
    // tell them apart here.
    return by_range_[range_slot_[record]].value_or(std::nullopt);
}

void game::learn_sound(std::size_t record, const std::optional<sound_fields>& sound) {
    std::optional<std::optional<sound_fields>>& known = by_range_[range_slot_[record]];
    // What the memo already holds wins, be it a sound or a failed decode.
    if (!known) {
        known = sound;
    }
}

bool game::replaceable(std::size_t record) {
    if (!keys_[record]) {
        return false;
    }
    const std::optional<key_run> run = run_of(*keys_[record]);
    // If records 3 and 7 share a key and both decode, 7 is replaceable and 3 is not, because 7's
    // sound ends up in the file. If 7 does not decode, 3 is the one.
    return run && written_by(*run) == record;
}

// Two binary searches over by_key_, comparing keys alone. A run that is returned holds at least
// one record, so its begin can be read without a check.
std::optional<game::key_run> game::run_of(std::string_view key) const {
    const auto below = [this](std::size_t e, std::string_view k) { return *keys_[e] < k; };
    const auto at = std::lower_bound(by_key_.begin(), by_key_.end(), key, below);
    if (at == by_key_.end() || *keys_[*at] != key) {
        return std::nullopt;
    }
    const auto above = [this](std::string_view k, std::size_t e) { return k < *keys_[e]; };
    const auto end = std::upper_bound(at, by_key_.end(), key, above);
    return key_run{static_cast<std::size_t>(at - by_key_.begin()),
                   static_cast<std::size_t>(end - by_key_.begin())};
}

std::optional<std::size_t> game::written_by(key_run run) {
    // Counting down with the test before the decrement visits end - 1 to begin and is right for
    // begin 0, where an unsigned `i >= begin` would not end. For [3, 5) it visits 4, then 3. It
    // stops at the first that decodes, so earlier records are not decoded.
    for (std::size_t i = run.end; i-- > run.begin;) {
        if (sound_of(by_key_[i])) {
            return by_key_[i];
        }
    }
    return std::nullopt;
}

verdict game::match(std::string_view input, std::string_view key, std::size_t& record,
                    messages& said) {
    // A path match settles it even when other folders hold a file of the same name. A key whose
    // records all fail to decode falls through to the search by name.
    if (const std::optional<key_run> run = run_of(key)) {
        if (const std::optional<std::size_t> by_path = written_by(*run)) {
            record = *by_path;
            return verdict::done;
        }
    }
    std::vector<std::string_view> candidates;
    std::optional<std::size_t> only;
    const std::string_view leaf = names::leaf_of(key);
    const auto leaf_of_run = [this](const key_run& r) {
        return leaf_of_key(*keys_[by_key_[r.begin]]);
    };
    const auto first =
        std::lower_bound(by_leaf_.begin(), by_leaf_.end(), leaf,
                         [&](const key_run& r, std::string_view l) { return leaf_of_run(r) < l; });
    for (auto run = first; run != by_leaf_.end() && leaf_of_run(*run) == leaf; ++run) {
        // A file is written when any record of its key decodes.
        if (const std::optional<std::size_t> e = written_by(*run)) {
            // The views point into keys_, which does not change during the match.
            candidates.push_back(*keys_[by_key_[run->begin]]);
            // Overwritten by each candidate, so it is meaningful when exactly one was found, which
            // is the case it is read in.
            only = e;
        }
    }
    if (candidates.size() == 1) {
        record = *only;
        return verdict::done;
    }
    if (candidates.empty()) {
        said.push_back({std::string(input), words::no_entry(name_)});
        return verdict::no_entry;
    }
    said.push_back(
        {std::string(input), words::several_entries(name_, candidates, listed_candidates)});
    return verdict::several_entries;
}

// `record` must be below the count given to the constructor, as the index is not checked. On
// entry_taken the plan stays as it was.
verdict replacements::take(std::size_t record, std::string_view input, messages& said) {
    if (by_record_[record]) {
        said.push_back({std::string(input), words::entry_taken(inputs_[*by_record_[record]])});
        return verdict::entry_taken;
    }
    // The number is taken before the name is appended, so it is the index the name gets: the first
    // input is 0.
    by_record_[record] = inputs_.size();
    inputs_.emplace_back(input);
    return verdict::done;
}

// A mono entry replaced by a stereo sound gets 2 * 2 = 4, two bytes for each channel's 16-bit
// sample.
std::uint16_t replacement_block_align(const sound_fields& entry, std::uint16_t channels) {
    // The game's own value stays while the channels do; another channel
    // count gets the block align tavrel's WAV files are read back with.
    return entry.channels == channels ? entry.block_align
                                      : static_cast<std::uint16_t>(2 * channels);
}

verdict encode(const encode_job& job, const std::uint8_t* wav, std::size_t size,
               std::vector<std::uint8_t>& out, messages& said, unsigned threads) {
    wav_contents found;
    if (const verdict v = inspect_sound(job.input, wav, size, found, said); v != verdict::done) {
        return v;
    }
    // Fitted jobs leave here, before the comparison with the replaced entry, since fitting may
    // change the rate and channels that it looks at.
    if (job.options.fit.any()) {
        return encode_fitted(job, found, out, said, threads);
    }
    std::uint16_t block_align = static_cast<std::uint16_t>(2 * found.channels);
    if (const std::optional<sound_fields>& entry = job.replaces) {
        // A difference is reported and the encoding goes on: the entry is written with the input's
        // rate and channel count.
        if (found.sample_rate != entry->sample_rate || found.channels != entry->channels) {
            said.push_back({job.input, words::other_sound(found.sample_rate, found.channels,
                                                          entry->sample_rate, entry->channels)});
        }
        block_align = replacement_block_align(*entry, found.channels);
    }
    return encode_sound(job.input, found, job.format, block_align, job.options.search, out, said,
                        threads);
}

verdict encode_replacement(std::string_view file, const std::uint8_t* wav, std::size_t size,
                           const sound_fields& entry, wv3_search search,
                           std::vector<std::uint8_t>& out, messages& said, unsigned threads) {
    encode_job job;
    job.input = file;
    // The new entry keeps the format of the one it replaces. The fit options stay at their
    // defaults, so encode takes the plain way.
    job.format = entry.format;
    job.replaces = entry;
    job.options.search = search;
    return encode(job, wav, size, out, said, threads);
}

verdict encode_new(std::string_view file, const std::uint8_t* wav, std::size_t size,
                   sound_format format, wv3_search search, std::vector<std::uint8_t>& out,
                   messages& said, unsigned threads) {
    // `replaces` stays empty, so there is no entry to compare with and the block align is twice
    // the input's channel count.
    encode_job job;
    job.input = file;
    job.format = format;
    job.options.search = search;
    return encode(job, wav, size, out, said, threads);
}

message write_failure_message(std::string_view out, fl4::write_failure failure,
                              std::string_view system_reason) {
    // The system's words are added for cannot_write alone; without them, or for another failure,
    // the general reason is used.
    if (failure == fl4::write_failure::cannot_write && !system_reason.empty()) {
        return {std::string(out), words::cannot_write(system_reason)};
    }
    return {std::string(out), reason(failure)};
}

namespace {

// The supplier as the archive format asks for it.
class supplier_of_plan final : public fl4::entry_supplier {
  public:
    // Both references are kept, so the plan and the supply must outlive this object, as they do
    // within rebuild.
    supplier_of_plan(const replacements& plan, entry_bytes& supply)
        : plan_(plan), supply_(supply) {}
    bool replaces(std::size_t record) const override { return plan_.replaces(record); }
    bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) override {
        // fl4 can be told just yes or no, so the verdict behind a no is kept here for rebuild to
        // return.
        stopped_ = supply_.bytes_of(record, data, size);
        return stopped_ == verdict::done;
    }
    std::optional<std::uint64_t> kept_elsewhere(std::size_t record) const override {
        return supply_.kept_elsewhere(record);
    }
    verdict stopped() const { return stopped_; }

  private:
    const replacements& plan_;
    entry_bytes& supply_;
    verdict stopped_ = verdict::done;
};

}  // namespace

verdict rebuild(const game& g, const replacements& plan, entry_bytes& supply, fl4::byte_sink& sink,
                std::string_view out, const reason_source& system_reason, messages& said,
                const reason_source& read_reason) {
    supplier_of_plan by_plan(plan, supply);
    const fl4::write_failure failed = fl4::rebuild(g.source(), g.layout(), by_plan, sink);
    if (failed == fl4::write_failure::none) {
        return verdict::done;
    }
    // The supplier has already said why it stopped, so its verdict is passed on without a second
    // message.
    if (failed == fl4::write_failure::stopped) {
        return by_plan.stopped();
    }
    if (failed == fl4::write_failure::out_of_memory) {
        return verdict::no_memory;
    }
    if (failed == fl4::write_failure::cannot_read) {
        // The game's file, not the archive being made, is at fault.
        said.push_back({g.name(), words::cannot_read_kept(read_reason ? read_reason() : "")});
        return verdict::read_failed;
    }
    // The system's reason is asked for when the sink could not write and a source was given;
    // calling an empty std::function would throw.
    said.push_back(write_failure_message(
        out, failed,
        failed == fl4::write_failure::cannot_write && system_reason ? system_reason() : ""));
    return verdict::write_failed;
}

}  // namespace tavrel::putback
