// The archive walk as the program runs it: the archive read from a file
// (a memory-backed one, through the file source), and entries large enough
// that their samples go to the WAV file in several stretches. The first
// input byte chooses how the rest, an archive, is run:
//   bit 0     every WV3.0 entry (the first eight) grows by repeats of its
//             last block, to 1,800 + 512 x bits 1-3 blocks in all, which
//             crosses one to four stretches of samples
//   bit 6     the first mono or stereo WV5A entry grows by long repeats past
//             32 MiB of samples, which tavrel takes in huge pages
//   bit 7     a third walk with something under the name of the first file
//             written (the byte after this one says what: 0 a file of the
//             user's, 1 a read-only file, 2 a folder, 3 a FIFO, 4 a link to a
//             file, 5 a dangling link, 6 a link to a folder): the user's
//             file and the links to a file or to nothing are replaced by the
//             entry's file (what a link leads to kept), a read-only file as
//             the system allows, a folder, a FIFO or a link to a folder never,
//             and the entry's line says which; every other line and file is
//             the plain walk's
//   bit 4     a second walk with names in UTF-8 onto a UTF-8 terminal
//   bit 5     else a second walk onto a terminal that is not UTF-8
// The plain walk is judged by the walk's model; the second one must show the
// terminal no control byte of a name, and write only WAV files, each the
// file of some entry, and nothing outside its folder.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fl4/fl4_file.h"
#include "fuzz_budget.h"
#include "fuzz_sandbox.h"
#include "fuzz_walks.h"
#include "sound/bytes.h"
#include "support/test_support.h"
#include "support/walk_oracle.h"
#include "tavrel/tavrel.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

tavrel::fuzzing::sandbox* box = nullptr;

[[noreturn]] void fail(const std::string& what) {
    tavrel::fuzzing::fail("walk_file", what);
}

constexpr std::size_t wv3_header = 38;
constexpr std::size_t wv3_block = 72;
constexpr std::size_t wv3_offset_of_block_count = 26;
constexpr std::size_t grown_entries = 8;
constexpr std::size_t wv5a_header = 18;
constexpr std::size_t wv5a_offset_of_channels = 4;
constexpr std::size_t wv5a_offset_of_frame_count = 10;
constexpr std::size_t wv5a_offset_of_code_count = 14;
// A repeat of 65,535 samples: code 3, the count, a delta index.
constexpr std::uint8_t wv5a_long_repeat[] = {3, 0xFF, 0xFF, 0};
constexpr std::uint32_t long_repeat_samples = 65535;
// Runs enough for 32 MiB of 16-bit samples and more, an even number of them
// so that a stereo entry's frames stay whole.
constexpr std::uint32_t huge_runs = 258;

// The new bytes of the grown entries, by record.
class grown final : public tavrel::fl4::entry_supplier {
  public:
    std::map<std::size_t, bytes> by_record;
    bool replaces(std::size_t record) const override { return by_record.contains(record); }
    bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) override {
        const bytes& b = by_record.at(record);
        data = b.data();
        size = b.size();
        return true;
    }
};

// The entry's bytes with `runs` more long repeats; nothing when it is no mono
// or stereo WV5A entry whose runs can be counted on.
std::optional<bytes> grown_wv5a(const std::uint8_t* e, std::uint32_t size) {
    using namespace tavrel;
    if (size < wv5a_header || std::memcmp(e, "WV5A", 4) != 0) {
        return std::nullopt;
    }
    const std::uint16_t channels = read_u16le(e + wv5a_offset_of_channels);
    const auto codes = static_cast<std::int32_t>(read_u32le(e + wv5a_offset_of_code_count));
    if ((channels != 1 && channels != 2) || codes < 0 || codes > 1 << 20) {
        return std::nullopt;
    }
    bytes b(e, e + size);
    for (std::uint32_t k = 0; k < huge_runs; ++k) {
        b.insert(b.end(), std::begin(wv5a_long_repeat), std::end(wv5a_long_repeat));
    }
    write_u32le(&b[wv5a_offset_of_code_count], static_cast<std::uint32_t>(codes) + huge_runs);
    write_u32le(&b[wv5a_offset_of_frame_count], read_u32le(e + wv5a_offset_of_frame_count) +
                                                    huge_runs / channels * long_repeat_samples);
    return b;
}

// The archive with its WV3.0 entries grown to `blocks` blocks each (when
// `blocks` is not 0) and its first WV5A entry that can be grown past 32 MiB
// of samples (`huge`), or as it is where it cannot be read as a whole.
bytes grow(const bytes& archive, std::uint32_t blocks, bool huge) {
    using namespace tavrel;
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    if (fl4::read_layout(source, layout, bad) != fl4::layout_verdict::accepted) {
        return archive;
    }
    grown supply;
    bool huge_done = !huge;
    for (std::size_t i = 0; i < layout.records.size() && supply.by_record.size() < grown_entries;
         ++i) {
        const fl4::fl4_dir_entry& r = layout.records[i];
        if (!fl4::entry_inside(source, layout.header, r)) {
            continue;
        }
        const std::uint8_t* e = &archive[fl4::entry_position(layout.header, r)];
        if (!huge_done) {
            if (std::optional<bytes> b = grown_wv5a(e, r.size)) {
                supply.by_record[i] = std::move(*b);
                huge_done = true;
                continue;
            }
        }
        if (blocks == 0 || r.size < wv3_header + wv3_block || std::memcmp(e, "WV5A", 4) == 0) {
            continue;
        }
        const std::uint32_t had = read_u32le(e + wv3_offset_of_block_count);
        if (had >= blocks) {
            continue;
        }
        bytes b(e, e + r.size);
        for (std::uint32_t k = had; k < blocks; ++k) {
            b.insert(b.end(), e + r.size - wv3_block, e + r.size);
        }
        write_u32le(&b[wv3_offset_of_block_count], blocks);
        supply.by_record[i] = std::move(b);
    }
    fl4::memory_sink sink;
    if (supply.by_record.empty() ||
        fl4::rebuild(source, layout, supply, sink) != fl4::write_failure::none) {
        return archive;
    }
    return bytes(sink.bytes().begin(), sink.bytes().end());
}

// Walks `archive` read from a memory-backed file; the console's bytes.
std::string walk_from_file(const bytes& archive, bool terminal, bool utf8) {
    const int fd = memfd_create("fuzz.fl4", MFD_CLOEXEC);
    if (fd < 0) {
        fail("cannot make the archive's file");
    }
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr || std::fwrite(archive.data(), 1, archive.size(), file) != archive.size() ||
        std::fflush(file) != 0) {
        fail("cannot write the archive's file");
    }
    char* console_bytes = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = open_memstream(&console_bytes, &console_size);
    if (console == nullptr) {
        fail("cannot open the memory stream");
    }
    box->run_inside([&] {
        const tavrel::fl4::file_source source(file, archive.size());
        tavrel::extract_archive(source, "fuzz.fl4", tavrel::console_out{console, terminal, utf8},
                                utf8);
    });
    std::fclose(console);
    std::fclose(file);
    std::string out(console_bytes, console_size);
    std::free(console_bytes);
    return out;
}

// The files in the working folder, by name; no folders.
std::map<std::string, bytes> files_written() {
    std::map<std::string, bytes> files;
    for (const auto& e : fs::directory_iterator(box->work())) {
        if (!e.is_regular_file()) {
            fail("not a file in the working folder: " + e.path().string());
        }
        files[e.path().filename().string()] = tavrel::testing::read_bytes(e.path());
    }
    return files;
}

// A C0 control byte other than the line end, DEL, or with UTF-8 a C1
// control (C2 80 to C2 9F): what a name must never send to a terminal.
bool shows_a_control(const std::string& out, bool utf8) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F ||
            (utf8 && c == 0xC2 && i + 1 < out.size() &&
             static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(out[i + 1]) <= 0x9F)) {
            return true;
        }
    }
    return false;
}

enum class standing {
    user_file,
    read_only,
    folder,
    fifo,
    link_to_file,
    dangling_link,
    link_to_folder
};

// Walks `archive` again with `what` under `name`, the name of a file the
// plain walk (console `plain`, files `written`) wrote.
void walk_over(const bytes& archive, standing what, const std::string& name,
               const std::string& plain, const std::map<std::string, bytes>& written) {
    const fs::path work = box->work();
    const fs::path at = work / name;
    std::error_code ec;
    switch (what) {
        case standing::user_file:
        case standing::read_only:
            if (!tavrel::testkit::write_file(at.string(), bytes{'m', 'i', 'n', 'e'})) {
                fail("cannot write " + name);
            }
            if (what == standing::read_only) {
                fs::permissions(at, fs::perms::owner_read, ec);
            }
            break;
        case standing::folder:
            fs::create_directory(at, ec);
            tavrel::testkit::write_file((at / "inside").string(), bytes{'i'});
            break;
        case standing::fifo:
            if (mkfifo(at.c_str(), 0600) != 0) {
                fail("cannot make a FIFO");
            }
            break;
        case standing::link_to_file:
            tavrel::testkit::write_file((work / "notes").string(), bytes{'n'});
            fs::create_symlink("notes", at, ec);
            break;
        case standing::dangling_link:
            fs::create_symlink("nowhere", at, ec);
            break;
        case standing::link_to_folder:
            fs::create_directory(work / "keep", ec);
            fs::create_symlink("keep", at, ec);
            break;
    }
    const std::map<std::string, std::string> before = box->snapshot();
    const std::vector<std::string> lines =
        tavrel::fuzzing::lines_of(walk_from_file(archive, false, false));
    const std::vector<std::string> wanted = tavrel::fuzzing::lines_of(plain);
    std::map<std::string, std::string> after = box->snapshot();
    box->check_nothing_beside();

    // The entry's file took the name, or the name kept what stood there.
    const bool kept = after.at(name) == before.at(name);
    const bool must_keep =
        what == standing::folder || what == standing::fifo || what == standing::link_to_folder;
    const bool must_replace = what == standing::user_file || what == standing::link_to_file ||
                              what == standing::dangling_link;
    if ((kept && must_replace) || (!kept && must_keep)) {
        fail("what stood under " + name + " was " + (kept ? "kept" : "replaced"));
    }
    if (!kept && fs::read_symlink(at, ec).empty() &&
        tavrel::testing::read_bytes(at) != written.at(name)) {
        fail("the file that replaced what stood under " + name + " is not the entry's");
    }
    std::map<std::string, std::string> want = before;
    want[name] = after[name];
    for (const auto& [file, b] : written) {
        if (file != name &&
            (!after.contains(file) || after.at(file).find(' ') == std::string::npos ||
             after.at(file).substr(after.at(file).find(' ') + 1) !=
                 std::string(b.begin(), b.end()))) {
            fail("another file than the plain walk's: " + file);
        }
        want[file] = after[file];
    }
    if (after != want) {
        fail("a walk over " + name + " changed another file");
    }
    // Lines as the plain walk's, but an entry that could not be written.
    std::string_view cannot = tavrel::text::cannot_write;
    cannot.remove_suffix(1);
    if (lines.size() != wanted.size()) {
        fail("a walk over a name with another number of lines");
    }
    bool refused = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] != wanted[i]) {
            refused = true;
            if (lines[i] != wanted[i] + std::string(cannot)) {
                fail("a line of the walk over a name: " + lines[i]);
            }
        }
    }
    if (kept && !refused) {
        fail("an entry whose file was not written says it was");
    }
    std::error_code ignored;
    fs::permissions(at, fs::perms::owner_all, fs::perm_options::add, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    box = &tavrel::fuzzing::sandbox::make("walk_file");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const bool over = (how & 0x80) != 0 && size >= 2;
    const auto what = static_cast<standing>(over ? data[1] % 7 : 0);
    bytes archive(data + (over ? 2 : 1), data + size);
    if ((how & 0x41) != 0) {
        archive = grow(archive, (how & 1) != 0 ? 1800 + 512 * std::uint32_t{(how >> 1) & 7u} : 0,
                       (how & 0x40) != 0);
    }
    if (tavrel::fuzzing::declared_samples_bytes(archive) > tavrel::fuzzing::samples_budget) {
        return -1;  // costs time without reaching new code; not kept
    }

    const std::string out = walk_from_file(archive, false, false);
    const std::string problem = tavrel::testing::check_walk(archive, "fuzz.fl4", out, box->work());
    if (!problem.empty()) {
        fail(problem);
    }
    box->check_nothing_beside();

    if (over) {
        const std::map<std::string, bytes> written = files_written();
        tavrel::testing::empty_directory(box->work());
        if (!written.empty()) {
            walk_over(archive, what, written.begin()->first, out, written);
        }
        tavrel::testing::empty_directory(box->work());
    }

    if ((how & 0x30) != 0) {
        const bool utf8 = (how & 0x10) != 0;
        const std::set<bytes> sounds = tavrel::fuzzing::sounds_of(archive);
        tavrel::testing::empty_directory(box->work());
        const std::string shown = walk_from_file(archive, true, utf8);
        if (shows_a_control(shown, utf8)) {
            fail("a control byte reached the terminal");
        }
        box->check_nothing_beside();
        for (const auto& [name, b] : files_written()) {
            if (name.size() < 4 || name.substr(name.size() - 4) != ".wav") {
                fail("the second walk wrote " + name);
            }
            if (!sounds.contains(b)) {
                fail("the second walk wrote " + name + " with bytes of no entry");
            }
        }
    }
    tavrel::testing::empty_directory(box->work());
    return 0;
}
