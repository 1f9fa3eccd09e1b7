// Failures by count on arbitrary archives: the k-th read of the archive, the
// k-th write of the output or the k-th entry buffer fails, in the rebuild,
// in putting sounds back, in tavrel's walk and in reading and decoding an
// entry; and a directory record repeated up to 10^5 times, so that a small
// input makes an archive of as many records. Input:
//   u8 mode | u16 k | u8 repeat count /400 | u8 repeated record | u8 how | archive
// mode: 0 fl4::rebuild, 1 putback (open, match, rebuild), 2 tavrel's walk,
// 3 extraction's read and decode of each entry with its WAV bytes into a
// sink; bits 2-3 what fails: 0 a read, 1 a write (the walk: a file-size
// limit of 64 + 61 k bytes; the decode: of the WAV bytes), 2 an entry
// buffer, 3 the reads past the end of a file k bytes shorter than the size
// it was opened with (the archive read from a file, as the programs read
// it); k = 0 fails nothing. how: bit 0 each repeat one byte further on,
// bit 1 each repeat's name with its number appended.
// Every run is judged against the same run without the failure: it gives the
// same result or says it failed, and never a different result as if it had
// worked (a file, an archive, a sound with bytes of another).
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "extraction/extraction.h"
#include "fl4/fl4.h"
#include "fl4/fl4_file.h"
#include "fuzz_budget.h"
#include "fuzz_contract.h"
#include "fuzz_sandbox.h"
#include "fuzz_supply.h"
#include "fuzz_walks.h"
#include "names/console_texts.h"
#include "names/names.h"
#include "putback/putback.h"
#include "sound/bytes.h"
#include "sound/decode.h"
#include "support/test_support.h"
#include "support/walk_oracle.h"
#include "tavrel/tavrel.h"

namespace {

namespace fs = std::filesystem;
using namespace tavrel;
using bytes = std::vector<std::uint8_t>;

tavrel::fuzzing::sandbox* box = nullptr;

constexpr tavrel::fuzzing::contract require{"faults"};

// The operation that fails: the k-th of its kind (1-based; 0 none).
struct countdown {
    std::uint32_t k = 0;
    std::uint32_t seen = 0;
    bool fired = false;
    bool fail_now() {
        if (k == 0 || ++seen != k) {
            return false;
        }
        fired = true;
        return true;
    }
};

class failing_source final : public fl4::byte_source {
  public:
    failing_source(const bytes& b, countdown& c) : inner_(b.data(), b.size()), c_(c) {}
    std::uint64_t size() const override { return inner_.size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        return !c_.fail_now() && inner_.read_at(pos, to, count);
    }

  private:
    fl4::memory_source inner_;
    countdown& c_;
};

// The archive in a file that lost its last `cut` bytes after it was opened,
// read through fl4's file source with the size it had; a read the file can
// no longer give fails, and counts as the failure.
class short_file final : public fl4::byte_source {
  public:
    short_file(const bytes& b, std::size_t cut, countdown& c) : clean_(b.data(), b.size()), c_(c) {
        const int fd = memfd_create("short.fl4", MFD_CLOEXEC);
        file_ = fd < 0 ? nullptr : fdopen(fd, "w+b");
        const std::size_t kept = b.size() - std::min(cut, b.size());
        require(file_ != nullptr && std::fwrite(b.data(), 1, kept, file_) == kept &&
                    std::fflush(file_) == 0,
                "cannot make the archive's file");
        inner_.emplace(file_, b.size());
    }
    short_file(const short_file&) = delete;
    short_file& operator=(const short_file&) = delete;
    ~short_file() override { std::fclose(file_); }
    std::uint64_t size() const override { return inner_->size(); }
    bool read_at(std::uint64_t pos, std::uint8_t* to, std::size_t count) const override {
        if (inner_->read_at(pos, to, count)) {
            return true;
        }
        c_.fired = c_.fired || clean_.read_at(pos, to, count);
        return false;
    }

  private:
    fl4::memory_source clean_;
    countdown& c_;
    std::FILE* file_ = nullptr;
    std::optional<fl4::file_source> inner_;
};

// The source a run reads: the k-th read failing, or a file cut short.
std::unique_ptr<fl4::byte_source> faulty(const bytes& archive, countdown& reads, std::size_t cut) {
    if (cut != 0) {
        return std::make_unique<short_file>(archive, cut, reads);
    }
    return std::make_unique<failing_source>(archive, reads);
}

class failing_sink final : public fl4::byte_sink {
  public:
    explicit failing_sink(countdown& c) : c_(c) {}
    bool write(const std::uint8_t* data, std::size_t count) override {
        return !c_.fail_now() && inner_.write(data, count);
    }
    bool write_at(std::uint64_t pos, const std::uint8_t* data, std::size_t count) override {
        return !c_.fail_now() && inner_.write_at(pos, data, count);
    }
    bytes taken() const { return bytes(inner_.bytes().begin(), inner_.bytes().end()); }
    bool failed() const { return c_.fired; }

  private:
    fl4::memory_sink inner_;
    countdown& c_;
};

// Entry buffers from the heap but the k-th; a buffer_source has no context.
countdown buffer_faults;
std::size_t buffers_held = 0;
void* counted_allocate(std::size_t size) {
    if (buffer_faults.fail_now()) {
        return nullptr;
    }
    void* p = std::malloc(size);
    buffers_held += p != nullptr ? 1 : 0;
    return p;
}
void counted_release(void* p) {
    buffers_held -= p != nullptr ? 1 : 0;
    std::free(p);
}
constexpr buffer_source counted_buffers{counted_allocate, counted_release};

constexpr std::uint32_t repeat_step = 400;
// What the repeats may make a rebuild copy (the same bytes once per record).
constexpr std::uint64_t copy_budget = 32u << 20;
// The walk decodes every record: fewer repeats there.
constexpr std::uint32_t walk_repeats = 2000;

// The archive with record `which` followed by `times` copies of itself,
// shifted a byte further on each (`shift`) or named with their number
// (`number`); as it was where its layout cannot be read.
bytes repeated(const bytes& archive, std::uint32_t times, std::uint8_t which, bool shift,
               bool number) {
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    if (times == 0 || fl4::read_layout(source, layout, bad) != fl4::layout_verdict::accepted ||
        which >= layout.records.size()) {
        return archive;
    }
    const std::uint64_t first = fl4::first_record(layout.header);
    bytes out(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(first));
    write_u32le(&out[fl4::offset_of_file_count], layout.header.file_count + times);
    const auto put = [&out](const fl4::fl4_dir_entry& r, std::uint32_t offset,
                            std::string_view name) {
        std::uint8_t head[fl4::record_head_size];
        write_u32le(head + fl4::offset_of_entry_offset, offset);
        write_u32le(head + fl4::offset_of_entry_size, r.size);
        head[fl4::offset_of_name_length] = static_cast<std::uint8_t>(name.size());
        out.insert(out.end(), head, head + sizeof head);
        out.insert(out.end(), name.begin(), name.end());
    };
    for (std::size_t i = 0; i < layout.records.size(); ++i) {
        const fl4::fl4_dir_entry& r = layout.records[i];
        put(r, r.offset, r.stored_name());
        for (std::uint32_t n = 1; i == which && n <= times; ++n) {
            std::string name(r.stored_name());
            if (number) {
                name = name.substr(0, fl4::max_name_length - 7) + std::to_string(n);
            }
            put(r, shift ? r.offset + n : r.offset, name);
        }
    }
    const std::uint64_t after = layout.after_directory_at;
    out.insert(out.end(), archive.begin() + static_cast<std::ptrdiff_t>(after), archive.end());
    return out;
}

// fl4::rebuild, every third record replaced.
void rebuild_with_faults(const bytes& archive, countdown& reads, countdown& writes,
                         std::size_t cut) {
    const fl4::memory_source clean(archive.data(), archive.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    if (fl4::read_layout(clean, layout, bad) != fl4::layout_verdict::accepted) {
        return;
    }
    std::vector<bool> replaced(layout.records.size());
    std::uint64_t copied = 0;
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        replaced[i] = i % 3 == 0;
        copied += replaced[i] ? 0 : layout.records[i].size;
    }
    if (copied > copy_budget) {
        return;
    }
    fuzzing::fixed_supply supply(replaced);
    fl4::memory_sink want;
    const fl4::write_failure clean_result = fl4::rebuild(clean, layout, supply, want);

    const std::unique_ptr<fl4::byte_source> faulty_source = faulty(archive, reads, cut);
    const fl4::byte_source& source = *faulty_source;
    fl4::archive_layout read;
    const fl4::layout_verdict v = fl4::read_layout(source, read, bad);
    if (v != fl4::layout_verdict::accepted) {
        require(reads.fired || v == fl4::layout_verdict::out_of_memory,
                "a layout refused for no failure");
        return;
    }
    require(read.records.size() == layout.records.size() && read.footer == layout.footer &&
                read.after_directory_size == layout.after_directory_size,
            "a layout read through a failed read differs");
    failing_sink sink(writes);
    const fl4::write_failure got = fl4::rebuild(source, read, supply, sink);
    if (got == fl4::write_failure::none) {
        require(!reads.fired && !writes.fired, "a rebuild that lost a read or write succeeded");
        require(clean_result == fl4::write_failure::none &&
                    sink.taken() == bytes(want.bytes().begin(), want.bytes().end()),
                "a rebuild differs from the one without failures");
        return;
    }
    require(writes.fired  ? got == fl4::write_failure::cannot_write
            : reads.fired ? got == fl4::write_failure::cannot_read
                          : got == clean_result,
            "a rebuild's failure is not the one that happened");
}

class fixed_bytes final : public putback::entry_bytes {
  public:
    putback::verdict bytes_of(std::size_t, const std::uint8_t*& data, std::size_t& size) override {
        data = fuzzing::replacement;
        size = sizeof fuzzing::replacement;
        return putback::verdict::done;
    }
};

// Opens the game, matches `inputs` (each record's own file, by its key) and
// rebuilds with them replaced: the archive, or nothing after a refusal, which
// must say why. The first four records whose files match, when `inputs` is
// null, and those become the inputs.
std::optional<bytes> put_back(const fl4::byte_source& source, failing_sink& sink,
                              std::vector<std::string>& inputs, bool choose) {
    putback::game game;
    putback::messages said;
    const auto refused = [&said](const char* about) {
        require(!said.empty() && (about == nullptr || said.back().file == about),
                "a refusal that says nothing");
        return std::nullopt;
    };
    if (putback::open_game(source, "game.fl4", false, game, said) != putback::verdict::done) {
        return refused("game.fl4");
    }
    if (choose) {
        for (std::size_t e = 0; e < game.record_count() && inputs.size() < 4; ++e) {
            if (const std::optional<std::string> key =
                    names::output_key(game.layout().records[e].name(), false)) {
                inputs.push_back(*key);
            }
        }
    }
    putback::replacements plan(game.record_count());
    std::vector<std::string> matched;
    for (const std::string& input : inputs) {
        std::size_t record = 0;
        said.clear();
        if (game.match(input, input, record, said) != putback::verdict::done ||
            plan.take(record, input, said) != putback::verdict::done) {
            if (!choose) {
                return refused(nullptr);
            }
            continue;
        }
        matched.push_back(input);
    }
    inputs = matched;
    fixed_bytes supply;
    said.clear();
    if (putback::rebuild(game, plan, supply, sink, "out.fl4", nullptr, said) !=
        putback::verdict::done) {
        // A write that failed is said of the archive being made; a read that
        // failed, of the game it reads.
        return refused(sink.failed() ? "out.fl4" : "game.fl4");
    }
    return sink.taken();
}

void put_back_with_faults(const bytes& archive, countdown& reads, countdown& writes,
                          std::size_t cut) {
    const fl4::memory_source clean(archive.data(), archive.size());
    countdown never;
    failing_sink clean_sink(never);
    std::vector<std::string> inputs;
    const std::optional<bytes> want = put_back(clean, clean_sink, inputs, true);
    if (!want) {
        return;
    }
    const std::unique_ptr<fl4::byte_source> source = faulty(archive, reads, cut);
    failing_sink sink(writes);
    const std::optional<bytes> got = put_back(*source, sink, inputs, false);
    if (got) {
        require(!writes.fired, "a rebuild that lost a write succeeded");
        require(got == want, "an archive put back differs from the one without failures");
    } else {
        require(reads.fired || writes.fired, "a run refused for no failure");
    }
}

// The walk into the sandbox; the console's bytes.
std::string walk(const fl4::byte_source& source) {
    char* console_bytes = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = open_memstream(&console_bytes, &console_size);
    require(console != nullptr, "no memory stream");
    box->run_inside([&] { extract_archive(source, "fuzz.fl4", console_out{console}); });
    std::fclose(console);
    std::string out(console_bytes, console_size);
    std::free(console_bytes);
    return out;
}

std::string without_end(const std::string& line) {
    for (std::string_view e : {text::cannot_decode, text::cannot_write}) {
        e.remove_suffix(1);  // the line feed
        if (line.size() >= e.size() && line.compare(line.size() - e.size(), e.size(), e) == 0) {
            return line.substr(0, line.size() - e.size());
        }
    }
    return line;
}

void walk_with_faults(const bytes& archive, countdown& reads, std::uint32_t size_limit,
                      std::size_t cut) {
    const fl4::memory_source clean(archive.data(), archive.size());
    const std::string want = walk(clean);
    testing::empty_directory(box->work());

    const std::unique_ptr<fl4::byte_source> source = faulty(archive, reads, cut);
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    if (size_limit != 0) {
        // A write past the limit then fails instead (libFuzzer handles the
        // signal as a finding of its own).
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{size_limit, was.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    const std::string got = walk(*source);
    setrlimit(RLIMIT_FSIZE, &was);
    if (!reads.fired && size_limit == 0) {
        require(got == want, "a walk without failures differs");
    }
    // Each line as it would be, or the same entry not decoded or not written;
    // a failed read of the directory ends the walk early, as it ends; one
    // that could not read the header says so in its one line.
    const std::vector<std::string> wanted = fuzzing::lines_of(want);
    const std::vector<std::string> lines = fuzzing::lines_of(got);
    if (!(reads.fired && lines.size() == 1)) {
        require(!lines.empty() && lines.size() <= wanted.size() && lines.back() == wanted.back(),
                "a walk that does not end as it ends");
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            require(lines[i] == wanted[i] || without_end(lines[i]) == without_end(wanted[i]),
                    "a line that is not the entry's");
        }
    }
    // Files complete, each the sound of an entry, and nothing else.
    box->check_nothing_beside();
    const std::set<bytes> sounds = fuzzing::sounds_of(archive);
    for (const auto& e : fs::recursive_directory_iterator(box->work())) {
        if (e.is_regular_file()) {
            const bytes b = testing::read_bytes(e.path());
            require(sounds.contains(b), "a file that holds no entry's sound");
            require(size_limit == 0 || b.size() <= size_limit, "a file past the size limit");
        }
    }
    testing::empty_directory(box->work());
}

// A WAV file's bytes as extraction hands them over; the k-th write fails,
// and none may come after it.
class failing_wav final : public extraction::wav_sink {
  public:
    explicit failing_wav(countdown& c) : c_(c) {}
    bool write(const std::uint8_t* b, std::size_t count) override {
        require(!failed_, "a write after a failed one");
        if (c_.fail_now()) {
            failed_ = true;
            return false;
        }
        bytes_.insert(bytes_.end(), b, b + count);
        return true;
    }
    const bytes& taken() const { return bytes_; }

  private:
    countdown& c_;
    bytes bytes_;
    bool failed_ = false;
};

// Each of the first records read and decoded as tavrel does (extraction),
// its buffers from a source that refuses the k-th (`buffers`) or its WAV
// bytes into a sink that refuses the k-th write (`writes`).
void decode_with_faults(const bytes& archive, std::uint32_t buffers, std::uint32_t writes) {
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::fl4_header header;
    if (fl4::check_header(source, header) != fl4::header_verdict::accepted) {
        return;
    }
    fl4::directory_walk records(source, header);
    for (fl4::fl4_dir_entry r; records.records_read() < 16 && records.next(r);) {
        bytes want;
        {
            fl4::entry_buffer input;
            if (fl4::read_entry(source, header, r, input) == fl4::entry_verdict::read) {
                want = testing::wav_of(bytes(input.data(), input.data() + input.size()));
            }
        }
        buffer_faults = countdown{buffers};
        countdown write_faults{writes};
        fl4::entry_buffer input(&counted_buffers);
        const extraction::result read = extraction::read(source, header, r, input);
        if (read == extraction::result::no_memory) {
            require(buffer_faults.fired && input.data() == nullptr, "no memory for no failure");
            continue;
        }
        if (read != extraction::result::done) {
            require(want.empty(), "an entry not read that decodes");
            continue;
        }
        sound_entry e{};
        failing_wav out(write_faults);
        bool wrote = false;
        const extraction::result decoded =
            extraction::decode(input.data(), input.size(), &counted_buffers, e, &out, &wrote);
        if (decoded != extraction::result::done) {
            require(e.pcm == nullptr && e.pcm_size == 0, "a refused decode left samples");
            require(buffer_faults.fired || want.empty(), "a decode refused for no failure");
            require(!wrote, "a refused decode says its file was written");
            continue;
        }
        require(!want.empty(), "an entry decoded that does not decode");
        bytes wav(e.header.bytes.begin(), e.header.bytes.end());
        const auto* pcm = reinterpret_cast<const std::uint8_t*>(e.pcm);
        wav.insert(wav.end(), pcm, pcm + e.pcm_size);
        release_pcm(&e);
        require(wav == want, "a decode with a failed buffer or write gave other samples");
        require(wrote == !write_faults.fired, "a file said written that lost a write, or not");
        require(wrote ? out.taken() == want
                      : std::equal(out.taken().begin(), out.taken().end(), want.begin()),
                "the file's bytes are not the sound's");
    }
    require(buffers_held == 0, "an entry buffer not given back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    box = &tavrel::fuzzing::sandbox::make("faults");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) {
        return 0;
    }
    const std::uint8_t mode = data[0] & 3;
    const std::uint8_t failing = (data[0] >> 2) & 3;
    const std::uint32_t k = read_u16le(data + 1);
    std::uint32_t times = repeat_step * data[3];
    if (mode >= 2) {
        times = std::min(times, walk_repeats);
    }
    const bytes given(data + 6, data + size);
    if (fuzzing::declared_samples_bytes(given) > fuzzing::samples_budget) {
        return -1;  // costs time without reaching new code; not kept
    }
    const bytes archive = repeated(given, times, data[4], (data[5] & 1) != 0, (data[5] & 2) != 0);
    if (mode == 2 && fuzzing::declared_samples_bytes(archive) > fuzzing::samples_budget) {
        return -1;
    }
    countdown reads{failing == 0 ? k : 0};
    countdown writes{failing == 1 ? k : 0};
    const std::size_t cut = failing == 3 ? k : 0;
    switch (mode) {
        case 0:
            rebuild_with_faults(archive, reads, writes, cut);
            break;
        case 1:
            put_back_with_faults(archive, reads, writes, cut);
            break;
        case 2:
            walk_with_faults(archive, reads, failing == 1 && k != 0 ? 64 + 61 * k : 0, cut);
            break;
        default:
            decode_with_faults(archive, failing == 2 ? k : 0, failing == 1 ? k : 0);
            break;
    }
    return 0;
}
