#include "pack/pack.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>

#include "fl4/fl4_file.h"
#include "names/names.h"
#include "pack/job_window.h"
#include "platform/platform.h"
#include "putback/putback.h"
#include "sound/sound.h"

namespace tavrel::pack {

namespace {

constexpr const char* usage_text =
    "usage: tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] [--jobs N] [FIT] IN.wav...\n"
    "       tavrel-pack OUT.fl4 --from GAME.fl4 [--best] [--force] [--jobs N] [FIT] IN.wav...\n"
    "       tavrel-pack --measure GAME.fl4 [IN.wav...]\n"
    "  The first form makes a new archive with one entry per input, in the\n"
    "  order given (WV3.0 unless --format wv5a). The second rebuilds GAME.fl4\n"
    "  (OUT may be GAME.fl4): each input replaces the sound entry whose file\n"
    "  tavrel extracts it from. Either replaces an existing OUT other than\n"
    "  GAME.fl4 only with --force. --best searches longer for a closer WV3.0\n"
    "  coding. --jobs N encodes on up to N processors (default: all the tool\n"
    "  may use). The third lists the loudness, true peak, rate, channels and\n"
    "  length of each sound of GAME.fl4 and of each input, and writes nothing.\n"
    "  FIT fits each input before it is encoded, in this order (match: as the\n"
    "  entry it replaces, with --from only):\n"
    "    --channels match|1|2   stereo mixed to mono, or mono copied to both\n"
    "    --rate match|HZ        converted to that rate (8000 to 192000)\n"
    "    --loudness match|L     one gain to the entry's integrated loudness, or\n"
    "                           to L LUFS (-70 < L < 0, such as -16)\n"
    "    --true-peak P          the most the gain lifts the true peak to, in dBTP\n"
    "                           (default -1; it applies only with --loudness)\n";

// The most inputs encoded at once, and the most bytes of WAV files read
// ahead beyond the one the archive waits for: each holds its samples and
// their encoding until its entry is written, so large inputs run fewer at a
// time.
constexpr unsigned max_jobs = 1024;
constexpr std::uint64_t read_ahead_budget = std::uint64_t{1} << 30;

struct request {
    std::string out;
    sound_format format = sound_format::wv3;
    bool format_given = false;
    std::optional<std::string> from;
    bool best = false;
    bool force = false;
    unsigned jobs = 0;  // 0: as many as the tool may use
    putback::fit_options fit;
    std::vector<std::string> inputs;
};

// The fit's options, as tavrel-pack spells them.
constexpr std::array<putback::fit_option, 4> fit_options = {
    putback::fit_option::loudness, putback::fit_option::true_peak, putback::fit_option::rate,
    putback::fit_option::channels};

// One line on `to`, its names shown as a terminal may show them: a name's
// line feed or escape byte never reaches the terminal raw.
void say(std::FILE* to, const std::string& line) {
    const std::string shown = names::terminal_safe(line, platform::locale_is_utf8());
    std::fprintf(to, "tavrel-pack: %s\n", shown.c_str());
}

// Each message as "tavrel-pack: FILE: text", the file as the locale shows it.
struct reporter {
    std::FILE* to;
    bool utf8;
    void operator()(const std::string& file, const std::string& what) const {
        say(to, putback::line({names::shown_path(file, utf8), what}));
    }
    void operator()(const putback::messages& said) const {
        for (const putback::message& m : said) {
            (*this)(m.file, m.text);
        }
    }
};

void report_no_memory(std::FILE* messages, const std::string& file) {
    const reporter report{messages, platform::locale_is_utf8()};
    report({putback::no_memory_message(file)});
}

int usage_error(std::FILE* messages, const std::string& what) {
    say(messages, what);
    std::fputs(usage_text, messages);
    return 2;
}

// Parses the arguments; a usage message when they are wrong.
std::optional<std::string> parse(const std::vector<std::string>& args, request& r) {
    if (args.empty() || args[0].starts_with("--")) {
        return "the output archive comes first";
    }
    r.out = args[0];
    bool options = true;
    std::array<bool, fit_options.size()> fit_given{};
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options || !a.starts_with("--")) {
            r.inputs.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--best") {
            r.best = true;
        } else if (a == "--force") {
            r.force = true;
        } else if (const auto fit = std::find_if(
                       fit_options.begin(), fit_options.end(),
                       [&a](putback::fit_option o) { return a == putback::option_name(o); });
                   fit != fit_options.end()) {
            if (i + 1 == args.size()) {
                return a + " needs a value";
            }
            bool& given = fit_given[static_cast<std::size_t>(fit - fit_options.begin())];
            if (given) {
                return a + " given twice";
            }
            given = true;
            putback::messages said;
            if (putback::set_fit_option(*fit, args[++i], r.fit, said) != putback::verdict::done) {
                return said.back().text;
            }
        } else if (a == "--format" || a == "--from" || a == "--jobs") {
            if (i + 1 == args.size()) {
                return a + " needs a value";
            }
            const std::string& value = args[++i];
            if (a == "--jobs") {
                if (r.jobs != 0) {
                    return "--jobs given twice";
                }
                unsigned n = 0;
                for (const char c : value) {
                    n = c >= '0' && c <= '9' && n <= max_jobs ? 10 * n + (c - '0') : max_jobs + 1;
                }
                if (value.empty() || n < 1 || n > max_jobs) {
                    return "--jobs takes a number of jobs from 1 to " + std::to_string(max_jobs) +
                           ", not " + value;
                }
                r.jobs = n;
            } else if (a == "--from") {
                if (r.from) {
                    return "--from given twice";
                }
                r.from = value;
            } else {
                if (r.format_given) {
                    return "--format given twice";
                }
                r.format_given = true;
                if (value == "wv3") {
                    r.format = sound_format::wv3;
                } else if (value == "wv5a") {
                    r.format = sound_format::wv5a;
                } else {
                    return "unknown format " + value + " (wv3 or wv5a)";
                }
            }
        } else {
            return "unknown option " + a;
        }
    }
    if (r.from && r.format_given) {
        return "--format and --from do not go together: a rebuilt entry keeps its format";
    }
    if (r.inputs.empty()) {
        return "no input WAV files";
    }
    if (putback::messages said;
        putback::check_fit(r.fit, r.from.has_value(), said) != putback::verdict::done) {
        return said.back().text;
    }
    return std::nullopt;
}

// The whole file, when it is a regular file that can be read.
std::optional<std::vector<std::uint8_t>> read_whole_file(const std::string& path,
                                                         std::string& why) {
    platform::os_error error;
    const std::optional<platform::regular_file> in =
        platform::open_regular_file(path.c_str(), error);
    if (!in) {
        // A name that is not there or no regular file is "not a readable
        // file"; a file that is there but cannot be opened says why.
        using kind = platform::os_error::kind;
        why = error.what() == kind::none || error.what() == kind::not_found
                  ? "cannot open: not a readable file"
                  : "cannot open: " + error.text();
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(in->stream, std::fclose);
    std::vector<std::uint8_t> data;
    if (in->size > data.max_size()) {
        why = "too large to read";
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(in->size));
    if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
        why = "cannot read";
        return std::nullopt;
    }
    return data;
}

// One input read and encoded: its verdict, the entry's bytes when done, and
// what it says, in order.
struct encoded_input {
    std::string input;
    putback::verdict verdict = putback::verdict::done;
    std::vector<std::uint8_t> entry;
    putback::messages said;
};

// The game's archive for the session's rebuild and for the jobs that
// measure the entries they replace, on several threads: one read at a time.
class shared_source final : public fl4::byte_source {
  public:
    explicit shared_source(const fl4::byte_source& inner) : inner_(inner) {}
    std::uint64_t size() const override { return inner_.size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        const std::lock_guard<std::mutex> hold(lock_);
        return inner_.read_at(pos, to, count);
    }

  private:
    const fl4::byte_source& inner_;
    mutable std::mutex lock_;
};

// The game a rebuild's jobs read the entries they replace from, and its name.
struct game_reads {
    const fl4::byte_source* source = nullptr;
    std::string name;
};

// The job's entry, encoded from its input's bytes; a job that matches the
// loudness of the entry it replaces measures that entry's loudness first
// (not its true peak, which nothing uses), here, on the job's thread.
encoded_input encode_input(const putback::encode_job& job, const game_reads& game,
                           const run_hooks& hooks, unsigned threads) {
    if (hooks.encoding) {
        hooks.encoding(job.input, false);
    }
    encoded_input e;
    e.input = job.input;
    std::string why;
    const std::optional<std::vector<std::uint8_t>> data = read_whole_file(job.input, why);
    if (!data) {
        e.said.push_back({job.input, why});
        e.verdict = putback::verdict::wav_refused;
        return e;
    }
    putback::encode_job fitted = job;
    if (job.needs_original() && job.original_at && game.source != nullptr) {
        std::vector<std::uint8_t> original(job.original_at->size);
        if (!game.source->read_at(job.original_at->position, original.data(), original.size())) {
            e.said.push_back({game.name, "cannot read the entry that " + job.input + " replaces"});
            e.verdict = putback::verdict::read_failed;
            return e;
        }
        if (putback::sound_measure m;
            putback::measure_entry(original.data(), original.size(), m,
                                   fit::peak_reading::sample_peak) == putback::verdict::done &&
            m.measured) {
            fitted.original = m.loudness;
        }
    }
    e.verdict = putback::encode(fitted, data->data(), data->size(), e.entry, e.said, threads);
    return e;
}

// The jobs, job k for the k-th entry written, read and encoded ahead on up
// to --jobs threads (none for one job: each when its entry is due). An input
// encoded alone gets the processors the others would have had, for the parts
// of its sound that are coded independently.
class input_window {
  public:
    input_window(const request& r, const std::vector<putback::encode_job>& jobs,
                 const game_reads& game, const run_hooks& hooks) {
        const std::size_t count = jobs.size();
        const unsigned workers = r.jobs != 0 ? r.jobs : platform::usable_cores();
        const std::size_t running = std::min<std::size_t>(workers, std::max<std::size_t>(count, 1));
        const auto threads = static_cast<unsigned>(std::max<std::size_t>(workers / running, 1));
        const window_limits limits{workers > 1 ? workers : 0, read_ahead_budget};
        // A fitted input also holds its sound converted (4 bytes a sample)
        // and fitted (2) until it is encoded: about four times the file.
        const std::uint64_t per_byte = r.fit.any() ? 4 : 1;
        const auto weight = [&jobs, per_byte](std::size_t k) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(jobs[k].input, error);
            return error ? std::uint64_t{0} : per_byte * static_cast<std::uint64_t>(size);
        };
        const auto work = [&jobs, &game, &hooks, threads](std::size_t k, bool on_worker) {
            return encode_input(jobs[k], game, hooks, on_worker ? threads : 1);
        };
        const auto failed = [&hooks](const encoded_input& e) {
            if (hooks.encoding) {
                hooks.encoding(e.input, true);
            }
            return e.verdict != putback::verdict::done;
        };
        platform::start_threads_without_interrupts(
            [&] { window_.emplace(count, limits, weight, work, failed); });
    }

    // The next input's entry into `entry`, what it says said first; when it
    // failed, no input after it starts any more (`failed`).
    putback::verdict next(const reporter& report, std::vector<std::uint8_t>& entry) {
        if (taken_ > 0) {
            window_->done(taken_ - 1);
        }
        encoded_input& e = window_->wait(taken_++);
        report(e.said);
        entry = std::move(e.entry);
        return e.verdict;
    }

  private:
    std::size_t taken_ = 0;
    std::optional<job_window<encoded_input>> window_;
};

// The run's encoding choices, given once to its session.
putback::replacement_options options_of(const request& r) {
    putback::replacement_options options;
    options.search = r.best ? wv3_search::look_ahead : wv3_search::per_half;
    options.fit = r.fit;
    return options;
}

// Exit status 1 for a verdict other than done; out of memory is said about
// the archive being made.
int no_memory_or_fail(putback::verdict v, const std::string& out, const reporter& report) {
    if (v == putback::verdict::no_memory) {
        report({putback::no_memory_message(out)});
    }
    return 1;
}

// Why the last write to the archive failed, in the system's words.
std::string system_reason() {
    return platform::stream_error().text();
}

// Why the archive could not be put under OUT.
std::string output_failure(platform::output_file::failure why, const platform::os_error& error) {
    using failure = platform::output_file::failure;
    switch (why) {
        case failure::none:
            break;
        case failure::empty_name:
            return "an empty name, not a file";
        case failure::protected_target:
            return "a file stands there that may not be written";
        case failure::folder:
            return "not a file: a folder stands there";
        case failure::not_a_file:
            return "not a file: a device or a FIFO stands there";
        case failure::device_name:
            return "a device name, not a file";
        case failure::dangling_link:
            return "a link that leads to no file";
        case failure::link_loop:
            return "a chain of more than " + std::to_string(platform::max_links) +
                   " links, or links in a loop";
        case failure::name_too_long:
            return "the name is too long";
        case failure::cannot_create:
            return "cannot create a file beside it: " + error.text();
        case failure::cannot_write:
            return "cannot write: " + error.text();
        case failure::cannot_replace:
            return "cannot replace: " + error.text();
        case failure::appeared:
            return "a file appeared under this name meanwhile; it is kept, nothing written";
        case failure::changed:
            return "another file took this name meanwhile; it is kept, nothing written";
    }
    return "cannot write";
}

// The archive goes into the file that a link under OUT leads to, the link
// kept, as editors write through a link: a link to GAME is GAME.
constexpr platform::output_file::links out_links = platform::output_file::links::follow;

// What stands under OUT when the run starts, once no slip is found.
struct standing_out {
    std::optional<platform::file_identity> identity;  // nothing: no file there
    // A new archive with --force over an FL4.0 archive: replaced only when it
    // loses none of its entries.
    bool check_entries = false;
};

enum class content { wav, fl4, other, unreadable };

// What a file holds, by its first bytes: a RIFF/WAVE file, an FL4.0 archive
// (its magic) or anything else.
content content_of(const std::string& path) {
    platform::os_error error;
    const std::optional<platform::regular_file> f =
        platform::open_regular_file(path.c_str(), error);
    if (!f) {
        return content::unreadable;
    }
    std::array<std::uint8_t, 12> head{};
    const std::size_t n = std::fread(head.data(), 1, head.size(), f->stream);
    std::fclose(f->stream);
    if (n == head.size() && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
        return content::wav;
    }
    if (n >= sizeof fl4::magic && std::memcmp(head.data(), fl4::magic, sizeof fl4::magic) == 0) {
        return content::fl4;
    }
    return content::other;
}

// A slip that would put the archive over the user's work: OUT the same file
// as an input (OUT forgotten, a name given twice) or a WAV file, with or
// without --force; without --force any file but GAME itself (OUT or --from
// forgotten), and an FL4.0 archive in the new-archive form is most likely
// one to put the inputs back into. Rebuilding GAME in place is the one
// replacement of a file that is read. What under OUT can be no file (a
// folder, a device, no name at all) is refused here as well, before anything
// is read or encoded.
std::optional<standing_out> refuse_slip(const request& r, const reporter& report) {
    using failure = platform::output_file::failure;
    const failure cannot = platform::output_file::check(r.out.c_str(), out_links);
    if (cannot != failure::none && cannot != failure::protected_target) {
        report(r.out, output_failure(cannot, {}));
        return std::nullopt;
    }
    standing_out standing;
    standing.identity = platform::identity_of(r.out.c_str());
    if (!standing.identity) {
        return standing;
    }
    for (const std::string& input : r.inputs) {
        if (platform::identity_of(input.c_str()) == standing.identity) {
            report(r.out, "is the same file as the input " + names::shown_path(input, report.utf8) +
                              "; nothing written");
            return std::nullopt;
        }
    }
    const content held = content_of(r.out);
    if (held == content::wav) {
        report(r.out, "holds a WAV file; an archive never replaces one, nothing written");
        return std::nullopt;
    }
    if (held == content::unreadable) {
        report(r.out, "cannot be read to see what it holds; nothing written");
        return std::nullopt;
    }
    const bool in_place = r.from && platform::identity_of(r.from->c_str()) == standing.identity;
    if (!r.from && held == content::fl4) {
        if (!r.force) {
            report(r.out, "holds an FL4.0 archive: --from " +
                              names::shown_path(r.out, report.utf8) +
                              " puts the inputs back into it; --force replaces it with a new "
                              "archive of the inputs alone");
            return std::nullopt;
        }
        standing.check_entries = true;
    }
    if (!r.force && !in_place) {
        report(r.out, "a file stands there already; --force replaces it");
        return std::nullopt;
    }
    return standing;
}

// With --force a new archive replaces an FL4.0 archive only when every entry
// it holds is one of the new archive's (the same archive made again, perhaps
// with more): what else it holds would be lost.
bool refuse_lost_entries(const request& r, const std::vector<std::string>& names,
                         const reporter& report) {
    platform::os_error error;
    const std::optional<platform::regular_file> opened =
        platform::open_regular_file(r.out.c_str(), error);
    if (!opened) {
        report(r.out, "cannot be read to see what it holds; nothing written");
        return true;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> held(opened->stream, std::fclose);
    const fl4::file_source source(opened->stream, opened->size);
    fl4::archive_layout layout;
    std::uint32_t bad_record = 0;
    const fl4::layout_verdict v = fl4::read_layout(source, layout, bad_record);
    if (v != fl4::layout_verdict::accepted) {
        report(r.out, "holds an FL4.0 archive whose entries cannot be listed (" +
                          (v == fl4::layout_verdict::out_of_memory
                               ? std::string("not enough memory")
                               : putback::reason(v, layout, bad_record)) +
                          "); nothing written");
        return true;
    }
    std::vector<std::string_view> kept(names.begin(), names.end());
    std::sort(kept.begin(), kept.end());
    std::size_t lost = 0;
    std::string first;
    for (const fl4::fl4_dir_entry& record : layout.records) {
        if (!std::binary_search(kept.begin(), kept.end(), record.stored_name())) {
            first = lost++ == 0 ? names::shown_name(record.name(), report.utf8) : first;
        }
    }
    if (lost == 0) {
        return false;
    }
    report(r.out, "holds an FL4.0 archive whose entry " + first +
                      (lost > 1 ? " and " + std::to_string(lost - 1) + " more" : std::string()) +
                      " the new archive would lose: --from " +
                      names::shown_path(r.out, report.utf8) +
                      " puts the inputs back into it; nothing written");
    return true;
}

// What a run holds for its whole length: what stood under OUT at its start,
// and the lock on that file, so that a second run on it stops at once.
struct out_claim {
    standing_out standing;
    platform::file_lock lock;
};

// The temporary file beside OUT, flushed to disk before it takes OUT's
// place: the archive may be the only copy of the user's work. It replaces
// only the file that stood there at the start, or with none, none that came
// meanwhile.
bool open_output(const std::string& out, const out_claim& claim, platform::output_file& file,
                 const reporter& report) {
    if (!file.open(out.c_str(), platform::output_file::durability::always, out_links)) {
        report(out, output_failure(file.why(), file.error()));
        return false;
    }
    file.replace_only(claim.standing.identity);
    return true;
}

// Puts the complete archive under OUT.
int commit(platform::output_file& out, const std::string& out_path, out_claim& claim,
           const reporter& report) {
    if (!out.commit(nullptr, &claim.lock)) {
        report(out_path, output_failure(out.why(), out.error()));
        return 1;
    }
    return 0;
}

// Why another run's lock stops this one.
std::string busy_text() {
    return "another run of tavrel-pack is writing it; nothing written";
}

// tavrel-pack's side of a session's run: its messages, its files (OUT,
// checked and opened once every input is taken) and its window of jobs.
class pack_front final : public putback::front_end {
  public:
    pack_front(const request& r, out_claim& claim, const run_hooks& hooks, const reporter& report,
               const putback::session& session, game_reads game = {})
        : r_(r),
          claim_(claim),
          hooks_(hooks),
          report_(report),
          session_(session),
          game_(std::move(game)) {}

    void say(const putback::messages& said) override { report_(said); }

    fl4::byte_sink* open_sink() override {
        // A new archive replaces an FL4.0 archive only when it keeps its entries.
        if (!session_.rebuilds_game() && claim_.standing.check_entries &&
            refuse_lost_entries(r_, session_.entry_names(), report_)) {
            return nullptr;
        }
        if (!open_output(r_.out, claim_, out_, report_)) {
            return nullptr;
        }
        sink_.emplace(out_.stream());
        return &*sink_;
    }

    // The window starts its threads (a thread it cannot have is one fewer).
    // Memory that runs out here or in a job (the file's bytes) is no_memory,
    // as the module's is: no exception goes back through the session.
    void start(const std::vector<putback::encode_job>& jobs) override {
        try {
            jobs_ = jobs;
            window_.emplace(r_, jobs_, game_, hooks_);
        } catch (const std::bad_alloc&) {
            window_.reset();
        }
    }

    // Asked in order, so the window's next job is this one.
    putback::verdict entry_of(std::size_t, const std::uint8_t*& data, std::size_t& size) override {
        putback::verdict v = putback::verdict::no_memory;
        try {
            if (window_) {
                v = window_->next(report_, entry_);
            }
        } catch (const std::bad_alloc&) {
            return putback::verdict::no_memory;
        }
        data = entry_.data();
        size = entry_.size();
        return v;
    }

    std::string write_reason() override { return system_reason(); }
    std::string read_reason() override { return read_reason_ ? read_reason_() : ""; }

    // Why GAME could not be read again, once the run knows.
    void explain_reads(std::function<std::string()> why) { read_reason_ = std::move(why); }
    platform::output_file& out() { return out_; }

  private:
    const request& r_;
    out_claim& claim_;
    const run_hooks& hooks_;
    const reporter& report_;
    const putback::session& session_;
    const game_reads game_;
    std::function<std::string()> read_reason_;
    platform::output_file out_;
    std::optional<fl4::file_sink> sink_;
    std::vector<putback::encode_job> jobs_;  // before the window, which reads them
    std::optional<input_window> window_;
    std::vector<std::uint8_t> entry_;
};

int make_new(const request& r, out_claim& claim, const run_hooks& hooks, const reporter& report) {
    putback::session session;
    session.open_new(r.format, report.utf8, options_of(r));
    // Every name is checked before any encoding, OUT's entries after them.
    std::vector<putback::named_input> inputs;
    for (const std::string& input : r.inputs) {
        inputs.push_back({input, ""});
    }
    pack_front front(r, claim, hooks, report, session);
    if (const putback::verdict v = session.run(inputs, front, r.out); v != putback::verdict::done) {
        return no_memory_or_fail(v, r.out, report);
    }
    if (hooks.before_commit) {
        hooks.before_commit();
    }
    return commit(front.out(), r.out, claim, report);
}

// Where an input lies, as the key of its path from the working folder (a
// path from elsewhere that leads inside it too), else its path as given.
// Names written where the locale was not UTF-8 hold code page 932 bytes; in
// a UTF-8 locale they stand for the UTF-8 names tavrel writes now.
std::string input_key(const std::string& input, bool utf8) {
    std::string key = names::same_file_key(input);
    if (!names::stays_in_working_directory(input)) {
        std::error_code error;
        const std::filesystem::path here = std::filesystem::current_path(error);
        const std::filesystem::path inside =
            (here / input).lexically_normal().lexically_relative(here);
        if (!error && !inside.empty() && *inside.begin() != "..") {
            key = names::same_file_key(inside.generic_string());
        }
    }
    std::array<char, 4 * 1024> converted;
    if (utf8 && !names::valid_utf8(key) && key.size() <= 1024) {
        if (const std::optional<std::size_t> length =
                names::cp932_to_utf8(key, converted.data(), converted.size())) {
            key.assign(converted.data(), *length);
        }
    }
    return key;
}

int rebuild(const request& r, out_claim& claim, const run_hooks& hooks, const reporter& report) {
    const std::string& game_path = *r.from;
    // GAME is read under a shared lock, unless it is OUT and so locked already.
    platform::file_lock game_lock;
    platform::os_error error;
    if (platform::identity_of(game_path.c_str()) != claim.standing.identity &&
        game_lock.take(game_path.c_str(), platform::file_lock::kind::shared, error) ==
            platform::file_lock::result::busy) {
        report(game_path, busy_text());
        return 1;
    }
    const std::optional<platform::regular_file> opened =
        platform::open_regular_file(game_path.c_str(), error);
    if (!opened) {
        report(game_path, "cannot open: not a readable file");
        return 1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> game_file(opened->stream, std::fclose);
    const fl4::file_source file(opened->stream, opened->size);
    const shared_source source(file);
    const bool utf8 = report.utf8;
    putback::session session;
    putback::messages said;
    const putback::verdict v = session.open_game(source, game_path, utf8, options_of(r), said);
    report(said);
    if (v != putback::verdict::done) {
        // The directory did not fit in memory: said of GAME, as its reason.
        return no_memory_or_fail(v, game_path, report);
    }

    // Each input replaces the entry whose file tavrel writes where the input
    // lies, or else the one entry whose file has the input's name.
    std::vector<putback::named_input> inputs;
    for (const std::string& input : r.inputs) {
        inputs.push_back({input, input_key(input, utf8)});
    }
    pack_front front(r, claim, hooks, report, session, {&source, game_path});
    // GAME is the file it was when opened, or it changed while it was read.
    const auto unchanged = [&] { return platform::stamp_of(game_path.c_str()) == opened->stamp; };
    front.explain_reads([&]() -> std::string {
        return !unchanged()                  ? "it changed while it was read"
               : std::ferror(opened->stream) ? system_reason()
                                             : "it ends before its directory says";
    });
    if (const putback::verdict written = session.run(inputs, front, r.out);
        written != putback::verdict::done) {
        return no_memory_or_fail(written, r.out, report);
    }
    if (hooks.before_commit) {
        hooks.before_commit();
    }
    // What the archive holds of GAME must be all of GAME as it is now: bytes
    // written to it meanwhile (appended, say) would be lost.
    if (!unchanged()) {
        report(game_path, "changed while it was read; nothing written");
        return 1;
    }
    // GAME is closed first: Windows cannot replace a file that is open, and
    // OUT may be GAME itself.
    game_file.reset();
    return commit(front.out(), r.out, claim, report);
}

// tavrel-pack --measure GAME [IN...]: a line on standard output for each
// sound of GAME that tavrel decodes, then for each input, in order. A game
// refused, or an input that cannot be read or measured, is said on
// `messages` (the others are measured all the same) and the status is 1.
int measure(const std::vector<std::string>& args, std::FILE* messages) {
    const std::string& game_path = args[1];
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i].starts_with("--")) {
            return usage_error(messages, "--measure takes GAME.fl4 and WAV files, no options");
        }
    }
    const reporter report{messages, platform::locale_is_utf8()};
    const auto print = [&report](const std::string& name, const putback::sound_measure& m) {
        const std::string line = putback::line({name, putback::measure_text(m)});
        std::printf("%s\n", names::terminal_safe(line, report.utf8).c_str());
    };
    platform::os_error error;
    const std::optional<platform::regular_file> opened =
        platform::open_regular_file(game_path.c_str(), error);
    if (!opened) {
        report(game_path, "cannot open: not a readable file");
        return 1;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> game_file(opened->stream, std::fclose);
    const fl4::file_source source(opened->stream, opened->size);
    putback::game game;
    putback::messages said;
    const putback::verdict v = putback::open_game(source, game_path, report.utf8, game, said);
    report(said);
    if (v != putback::verdict::done) {
        return no_memory_or_fail(v, game_path, report);
    }
    int status = 0;
    const fl4::archive_layout& layout = game.layout();
    for (std::size_t rec = 0; rec < game.record_count(); ++rec) {
        if (!game.sound_of(rec)) {
            continue;
        }
        fl4::entry_buffer bytes;
        putback::sound_measure m;
        if (fl4::read_entry(source, layout.header, layout.records[rec], bytes) !=
                fl4::entry_verdict::read ||
            putback::measure_entry(bytes.data(), bytes.size(), m) != putback::verdict::done) {
            report(game_path, "cannot measure the entry " +
                                  names::shown_name(layout.records[rec].name(), report.utf8));
            status = 1;
            continue;
        }
        print(names::shown_name(layout.records[rec].name(), report.utf8), m);
    }
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& input = args[i];
        std::string why;
        const std::optional<std::vector<std::uint8_t>> data = read_whole_file(input, why);
        putback::sound_measure m;
        said.clear();
        if (!data) {
            said.push_back({input, why});
        }
        const putback::verdict measured =
            data ? putback::measure_wav(input, data->data(), data->size(), m, said)
                 : putback::verdict::wav_refused;
        report(said);
        if (measured == putback::verdict::no_memory) {
            report({putback::no_memory_message(input)});
        }
        if (measured != putback::verdict::done) {
            status = 1;
            continue;
        }
        print(names::shown_path(input, report.utf8), m);
    }
    return std::fflush(stdout) == 0 ? status : 1;
}

}  // namespace

int run_pack(const std::vector<std::string>& args, std::FILE* messages, const run_hooks& hooks) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    if (!args.empty() && args[0] == "--measure") {
        if (args.size() < 2 || args[1].starts_with("--")) {
            return usage_error(messages, "--measure needs the game's archive");
        }
        try {
            return measure(args, messages);
        } catch (const std::bad_alloc&) {
            report_no_memory(messages, args[1]);
            return 1;
        }
    }
    request r;
    if (const std::optional<std::string> wrong = parse(args, r)) {
        return usage_error(messages, *wrong);
    }
    const reporter report{messages, platform::locale_is_utf8()};
    std::optional<standing_out> standing = refuse_slip(r, report);
    if (!standing) {
        return 1;
    }
    // The file to be replaced stays locked until the new one takes its
    // place, so that a second run on it stops here.
    out_claim claim{*standing, {}};
    platform::os_error error;
    if (claim.standing.identity &&
        claim.lock.take(r.out.c_str(), platform::file_lock::kind::exclusive, error) ==
            platform::file_lock::result::busy) {
        report(r.out, busy_text());
        return 1;
    }
    // The module tries what the inputs' sizes decide before it allocates
    // and says no_memory, as in the page. An allocation that still fails (a
    // file's bytes, a small one after the probe) is said the same way, and
    // the temporary file goes as the stack unwinds.
    try {
        return r.from ? rebuild(r, claim, hooks, report) : make_new(r, claim, hooks, report);
    } catch (const std::bad_alloc&) {
        report({putback::no_memory_message(r.out)});
        return 1;
    }
}

}  // namespace tavrel::pack
