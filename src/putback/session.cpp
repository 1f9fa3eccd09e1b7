// The putting-back session: the order of the job, for tavrel-pack and the
// page alike (putback.h).
#include <algorithm>
#include <new>

#include "names/names.h"
#include "putback/putback.h"
#include "putback/words.h"

namespace tavrel::putback {

namespace {

// What the session keeps of a record beside the game's own (an input's
// name, its batch and take, its options, its place in a plan and its
// entry's size): well under this, the name aside.
constexpr std::uint64_t session_bytes_per_record = 256;

// A supplier that asks the front-end for each job's entry, the k-th job
// being the k-th record taken in the archive's order.
class front_entries final : public entry_bytes {
  public:
    // Keeps a reference, so the front-end must outlive the supplier; run() has both for the whole
    // of its write.
    explicit front_entries(front_end& front) : front_(front) {}
    // The record number passed in is ignored and the count of calls stands for it. The caller must
    // therefore ask once for each taken record, in ascending order, which is the order run() gives
    // the jobs in. With records 2 and 7 taken, the call for 7 is the second and asks the front-end
    // for entry 1.
    verdict bytes_of(std::size_t, const std::uint8_t*& data, std::size_t& size) override {
        return front_.entry_of(next_++, data, size);
    }

  private:
    front_end& front_;
    std::size_t next_ = 0;
};

// The entries the page's workers keep, by their sizes alone.
class kept_entries final : public entry_bytes {
  public:
    // The sizes are held by reference, so the vector has to outlive this object; write_pieces()
    // keeps both as locals, the vector declared first.
    explicit kept_entries(const std::vector<std::optional<std::uint64_t>>& sizes) : sizes_(sizes) {}
    verdict bytes_of(std::size_t, const std::uint8_t*&, std::size_t&) override {
        return verdict::no_memory;  // never asked: every entry is kept elsewhere
    }
    // The number is used as an index unchecked, so the vector needs a slot for each record, empty
    // where nothing is kept.
    std::optional<std::uint64_t> kept_elsewhere(std::size_t record) const override {
        return sizes_[record];
    }

  private:
    const std::vector<std::optional<std::uint64_t>>& sizes_;
};

}  // namespace

// Whatever the session held is dropped first, even when the open then fails. form_ is set only
// after the open and the memory check have passed, so the methods that test for form::game do not
// act on a half-opened archive.
verdict session::open_game(const fl4::byte_source& game, std::string_view name, bool utf8,
                           const replacement_options& options, messages& said) {
    *this = session{};
    // The namespace has to be spelt out: the bare name would find this member function instead.
    if (const verdict v = putback::open_game(game, name, utf8, game_, said); v != verdict::done) {
        return v;
    }
    // The count is widened before the product, so it is reckoned in 64 bits: 10,000 records ask
    // for 2,560,000 bytes.
    if (!room_for(std::uint64_t{game_.record_count()} * session_bytes_per_record)) {
        return verdict::no_memory;
    }
    form_ = form::game;
    utf8_ = utf8;
    options_ = options;
    // One empty slot for each record: the record number is the index, and a filled slot means the
    // record is taken.
    by_record_.resize(game_.record_count());
    return verdict::done;
}

void session::open_new(sound_format format, bool utf8, const replacement_options& options) {
    *this = session{};
    form_ = form::new_archive;
    format_ = format;
    utf8_ = utf8;
    options_ = options;
}

void session::learn_sound(std::size_t record, const std::optional<sound_fields>& sound) {
    if (form_ == form::game && record < record_count()) {
        game_.learn_sound(record, sound);
    }
}

// The range test has to come before the game is asked about the record.
bool session::replaceable(std::size_t record) {
    return form_ == form::game && record < record_count() && game_.replaceable(record);
}

// Fills the slot whatever it held, with no range check, so callers settle the record first. Each
// take gets a new ticket and no kept size, which is how kept() tells a result for this input from
// a late one for the input before it.
void session::give(std::size_t record, std::string_view input) {
    by_record_[record] = taken_input{std::string(input), batch_, ++takes_, std::nullopt, options_};
}

verdict session::take(const named_input& in, std::size_t& record, messages& said) {
    if (form_ == form::game) {
        if (const verdict v = game_.match(in.name, in.key, record, said); v != verdict::done) {
            return v;
        }
        // Only a take of the same batch is a clash; an input from an earlier batch is replaced by
        // the new one.
        if (const std::optional<taken_input>& earlier = by_record_[record];
            earlier && earlier->batch == batch_) {
            said.push_back({in.name, words::entry_taken(earlier->input)});
            return verdict::entry_taken;
        }
        give(record, in.name);
        return verdict::done;
    }
    if (form_ != form::new_archive) {
        said.push_back({in.name, words::no_game()});
        return verdict::no_entry;
    }
    // The entry is named after the file: its stem and the format's extension.
    const std::string_view leaf = names::leaf_of(in.name);
    // Cuts at the last dot, so "a.b.wav" becomes "a.b.wv5" in a WV5A archive. Without a dot rfind
    // gives npos, the largest value, and min then takes the whole leaf.
    const std::string spelt = std::string(leaf.substr(0, std::min(leaf.rfind('.'), leaf.size()))) +
                              (format_ == sound_format::wv3 ? ".wv3" : ".wv5");
    std::optional<std::string> name = names::entry_spelling(spelt, utf8_);
    const std::string shown = names::shown_path(spelt, utf8_);
    if (!name) {
        said.push_back({in.name, words::no_spelling(shown)});
        return verdict::name_refused;
    }
    // The limit is on the bytes of the spelling that goes into the archive, extension included,
    // not on the text shown to the user.
    if (name->size() > fl4::max_name_length) {
        said.push_back({in.name, words::name_too_long(shown)});
        return verdict::name_refused;
    }
    // The value stored is the index the entry is about to get, so this must come before
    // entry_names_ grows. A name already present adds nothing, and its stored index leads to the
    // input that gave it first.
    const auto [at, added] = given_names_.emplace(*name, entry_names_.size());
    if (!added) {
        said.push_back(
            {in.name,
             words::name_twice(shown, names::shown_path(by_record_[at->second]->input, utf8_))});
        return verdict::name_refused;
    }
    // given_names_, entry_names_ and by_record_ grow together here, past the last refusal, so one
    // index fits all three.
    record = entry_names_.size();
    entry_names_.push_back(std::move(*name));
    by_record_.emplace_back();
    give(record, in.name);
    return verdict::done;
}

// Takes an input for a record the caller has chosen, with no matching by name. The batch is not
// looked at either: an earlier input for the record is replaced even within one batch.
verdict session::take_for(std::size_t record, std::string_view input, messages& said) {
    if (!replaceable(record)) {
        const std::string shown =
            form_ == form::game && record < record_count()
                ? names::shown_name(game_.layout().records[record].name(), utf8_)
                : std::to_string(record);
        said.push_back({std::string(input), words::not_replaceable(shown)});
        return verdict::no_entry;
    }
    give(record, input);
    return verdict::done;
}

// Does nothing for a new archive: its entries stay in entry_names_, and take() reads the slot of
// an earlier entry when a name comes twice.
void session::put_back(std::size_t record) {
    if (form_ == form::game && record < record_count()) {
        by_record_[record].reset();
    }
}

// The records come out in ascending order, which front_entries relies on to pair the k-th job with
// the k-th entry asked for.
std::vector<std::size_t> session::taken_records() const {
    std::vector<std::size_t> records;
    for (std::size_t r = 0; r < by_record_.size(); ++r) {
        if (by_record_[r]) {
            records.push_back(r);
        }
    }
    return records;
}

// The record must be taken, as its slot is read unchecked. In a game the job also carries the
// sound it replaces and where the original entry lies in the archive.
encode_job session::job(std::size_t record) const {
    const taken_input& in = *by_record_[record];
    encode_job j;
    j.input = in.input;
    j.options = in.options;
    if (form_ == form::new_archive) {
        j.format = format_;
        return j;
    }
    // Taken, so matched or found replaceable: its sound is known.
    j.replaces = game_.known_sound(record);
    j.format = j.replaces ? j.replaces->format : sound_format::wv3;
    const fl4::fl4_dir_entry& rec = game_.layout().records[record];
    j.original_at = encode_job::span{fl4::entry_position(game_.layout().header, rec), rec.size};
    return j;
}

// Notes the size of an entry kept elsewhere, if the ticket is still the one of the record's
// current take. If a record is taken as ticket 4 and again as ticket 5, a result for 4 returns
// false and changes nothing.
bool session::kept(std::size_t record, std::uint64_t ticket, std::uint64_t size) {
    if (record >= record_count() || !by_record_[record] || by_record_[record]->ticket != ticket) {
        return false;
    }
    by_record_[record]->kept = size;
    return true;
}

verdict session::write(entry_bytes& supply, const replacements& plan, fl4::byte_sink& sink,
                       std::string_view out, const reason_source& write_reason,
                       const reason_source& read_reason, messages& said) {
    if (form_ == form::game) {
        return rebuild(game_, plan, supply, sink, out, write_reason, said, read_reason);
    }
    fl4::archive_writer writer(sink, fl4::new_header(), {});
    const auto failed = [&] {
        said.push_back(write_failure_message(out, writer.failure(), write_reason()));
        return verdict::write_failed;
    };
    // Entries are asked for in index order, each once, as a supplier that counts its calls needs.
    // An entry kept elsewhere is noted by its number and size alone, without asking for bytes.
    for (std::size_t e = 0; e < entry_names_.size(); ++e) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (const std::optional<std::uint64_t> kept = supply.kept_elsewhere(e)) {
            if (!writer.add_kept(entry_names_[e], e, *kept)) {
                return failed();
            }
            continue;
        }
        if (const verdict v = supply.bytes_of(e, data, size); v != verdict::done) {
            return v;
        }
        if (!writer.add(entry_names_[e], data, size)) {
            return failed();
        }
    }
    return writer.finish({}) ? verdict::done : failed();
}

verdict session::write_pieces(fl4::piece_list& pieces, messages& said) {
    if (form_ != form::game) {
        said.push_back({"", words::no_game()});
        return verdict::archive_refused;
    }
    // The plan, the sizes and the pieces' own bytes (the header, what comes
    // before data_base, the footer and the directory) are asked for first.
    const fl4::archive_layout& layout = game_.layout();
    // Held in 64 bits so that the products below are reckoned in 64 bits too.
    const std::uint64_t records = record_count();
    const std::uint64_t pieces_bytes = fl4::header_size + layout.before_data.size() +
                                       fl4::footer_size + layout.after_directory_at -
                                       fl4::first_record(layout.header);
    if (!room_for(records * (session_bytes_per_record + 4 * sizeof(fl4::piece_list::piece)) +
                  2 * pieces_bytes)) {
        return verdict::no_memory;
    }
    replacements plan(record_count());
    std::vector<std::optional<std::uint64_t>> sizes(record_count());
    for (std::size_t r = 0; r < by_record_.size(); ++r) {
        // A take whose size has not yet come through kept() is left out of the plan.
        if (by_record_[r] && by_record_[r]->kept) {
            plan.take(r, "", said);
            sizes[r] = by_record_[r]->kept;
        }
    }
    kept_entries supply(sizes);
    return write(supply, plan, pieces, game_.name(), {}, {}, said);
}

verdict session::run(const std::vector<named_input>& inputs, front_end& front,
                     std::string_view out) {
    messages said;
    // All inputs are taken before the sink is opened, so a refused input ends the run with no
    // output begun.
    for (const named_input& in : inputs) {
        std::size_t record = 0;
        if (const verdict v = take(in, record, said); v != verdict::done) {
            front.say(said);
            return v;
        }
    }
    fl4::byte_sink* sink = front.open_sink();
    if (sink == nullptr) {
        return verdict::write_failed;
    }
    const std::vector<std::size_t> records = taken_records();
    std::vector<encode_job> jobs;
    jobs.reserve(records.size());
    replacements plan(record_count());
    // Jobs and plan are filled in the same pass, so they cover the same records in the same order.
    for (const std::size_t r : records) {
        jobs.push_back(job(r));
        plan.take(r, by_record_[r]->input, said);
    }
    front.start(jobs);
    front_entries supply(front);
    const verdict v = write(
        supply, plan, *sink, out, [&front] { return front.write_reason(); },
        [&front] { return front.read_reason(); }, said);
    // Said after success too, since warnings may have been gathered along the way.
    front.say(said);
    return v;
}

}  // namespace tavrel::putback
