// tavrel-pack as the program runs it, in-process, in a private temporary
// folder, in both forms, with its flags, and with whatever stands under OUT.
// Input:
//   u8 how | u8 state | [u16 size | WAV bytes, with how bit 7] | game's archive
// how, bit by bit:
//   0-1  0 the rebuild replaces game.fl4 itself, 1 the rebuild writes OUT,
//        2 a new archive, 3 a new archive with --format wv5a
//   2    --force
//   3    --best (for inputs of a few blocks only: it searches long)
//   4    every input path spelled with "./" in front
//   5    one more input: one that matches no entry, or a second new entry
//   6    the first input given twice
//   7    the inputs' WAV bytes from the fuzz input (else a fixed short sound)
// state, low 4 bits, what stands under OUT (out.fl4 unless said):
//   0 nothing (OUT is game.fl4 in the in-place form), 1 a file of the user's,
//   2 a WAV file, 3 a read-only file, 4 a folder, 5 a FIFO, 6 a link to a
//   file of the user's, 7 a dangling link, 8 nothing, in a sub-folder,
//   9 nothing, in a sub-folder that is not there, 10 nothing, on a full disk
//   (a file-size limit below any archive), 11 a link to game.fl4, 12 a link
//   that leads to itself, 13 an FL4.0 archive (a copy of the game's), 14 a
//   link to a device (/dev/null), 15 nothing, under a name too long for a
//   file;
// state, high 4 bits: --jobs N when 1 to 14 (the archive written must then
// be byte for byte the one a single job writes); 15: the arguments after OUT
// are the rest of the input, split at zero bytes, and the game's archive
// (game.fl4) is a fixed one of entries a.wv3 and b.wv5 (wrong usage exits 2,
// says why and how to use the program, and changes no file).
// The inputs are WAV files under the names tavrel writes for the game's
// first records, so that a rebuild matches each of them against a record.
// Judged on the files alone: the run exits 0 or 1, and 1 says why in lines of
// its own that carry no control byte; every file but the one OUT names (or
// leads to) is left as it was, and OUT too unless the run succeeded; nothing
// else is left behind; what cannot be replaced is refused (a folder, a FIFO,
// a dangling link, a missing folder, a file without --force, a full disk,
// an input twice); a success holds the archive asked for: the game's every
// record name, or one entry of the right format, name and sound per input.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fl4_writer.h"
#include "fuzz_budget.h"
#include "fuzz_sandbox.h"
#include "names/names.h"
#include "pack/pack.h"
#include "sound/bytes.h"
#include "support/test_support.h"
#include "support/walk_oracle.h"
#include "tone.h"
#include "wav_writer.h"
#include "wv3_entries.h"
#include "wv5a_entries.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

tavrel::fuzzing::sandbox* box = nullptr;

[[noreturn]] void fail(const std::string& what) {
    tavrel::fuzzing::fail("pack", what);
}

constexpr std::size_t matched_records = 12;
constexpr unsigned arguments_given = 15;
constexpr std::size_t most_arguments = 12;
// --best on more than a few blocks costs seconds an input.
constexpr std::size_t best_wav_bytes = 1200;
// Below the smallest archive: header, footer and one record.
constexpr rlim_t full_disk_bytes = 2048;

enum state : std::uint8_t {
    nothing,
    user_file,
    wav_file,
    read_only,
    folder,
    fifo,
    link_to_file,
    dangling_link,
    in_sub_folder,
    in_missing_folder,
    full_disk,
    link_to_game,
    link_loop,
    archive_file,
    link_to_device,
    name_too_long,
};

// The files tavrel writes for the archive's first records, as paths relative
// to the working folder: those that stay inside it, each once.
std::vector<std::string> output_paths(const bytes& archive) {
    using namespace tavrel;
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::fl4_header header;
    std::vector<std::string> paths;
    if (fl4::check_header(source, header) != fl4::header_verdict::accepted) {
        return paths;
    }
    std::set<std::string> seen = {"game.fl4", "out.fl4", "nomatch.wav", "notes.txt", "again.fl4",
                                  "sub",      "missing", "a.wav",       "b.wav",     "track.wav"};
    fl4::directory_walk walk(source, header);
    for (fl4::fl4_dir_entry r; walk.records_read() < matched_records && walk.next(r);) {
        const std::string name(names::output_name(r.name(), false).view());
        const std::size_t slash = name.find('/');
        if (names::stays_in_working_directory(name) &&
            (slash == std::string::npos || !seen.contains(name.substr(0, slash))) &&
            seen.insert(name).second) {
            paths.push_back(name);
        }
    }
    return paths;
}

bool carries_a_control(const std::string& line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Runs tavrel-pack in the working folder: its exit status and messages.
int run(const std::vector<std::string>& args, std::string& said, bool disk_full) {
    char* message_bytes = nullptr;
    std::size_t message_size = 0;
    std::FILE* messages = open_memstream(&message_bytes, &message_size);
    if (messages == nullptr) {
        fail("cannot open the memory stream");
    }
    int status = -1;
    rlimit was{};
    getrlimit(RLIMIT_FSIZE, &was);
    if (disk_full) {
        // A write past the limit fails instead (libFuzzer takes the signal
        // for a finding of its own).
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{full_disk_bytes, was.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
    }
    box->run_inside([&] { status = tavrel::pack::run_pack(args, messages); });
    setrlimit(RLIMIT_FSIZE, &was);
    std::fclose(messages);
    said.assign(message_bytes, message_size);
    std::free(message_bytes);
    return status;
}

void check_messages(std::string said, int status) {
    if (!said.empty() && said.back() != '\n') {
        fail("a message without its line end");
    }
    if (status == 2) {
        // What was wrong, then how to use the program.
        const std::size_t usage = said.find("\nusage: tavrel-pack ");
        if (usage == std::string::npos || said.find('\n') != usage) {
            fail("wrong usage without its reason and the usage");
        }
        said.resize(usage + 1);
    }
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end - at);
        if (line.rfind("tavrel-pack: ", 0) != 0 || carries_a_control(line)) {
            fail("message line: " + line);
        }
        at = end + 1;
    }
    if (status < 0 || status > 2) {
        fail("exit status " + std::to_string(status));
    }
    if (status != 0 && said.empty()) {
        fail("a refusal that says nothing");
    }
}

// The archive written: the game's record names, or one entry per input of
// the format asked for and named after it, each a sound.
void check_archive(const bytes& written, const bytes& game, bool rebuilt,
                   const std::vector<std::string>& entry_names, const char* extension,
                   const bytes* known_wav) {
    using namespace tavrel;
    const fl4::memory_source now(written.data(), written.size());
    fl4::archive_layout layout;
    std::uint32_t bad = 0;
    if (fl4::read_layout(now, layout, bad) != fl4::layout_verdict::accepted) {
        fail("the archive written is no archive");
    }
    if (rebuilt) {
        const fl4::memory_source was(game.data(), game.size());
        fl4::archive_layout old_layout;
        if (fl4::read_layout(was, old_layout, bad) != fl4::layout_verdict::accepted ||
            old_layout.records.size() != layout.records.size()) {
            fail("a rebuild that is not the game's archive rebuilt");
        }
        for (std::size_t i = 0; i < layout.records.size(); ++i) {
            if (old_layout.records[i].stored_name() != layout.records[i].stored_name()) {
                fail("a record name changed");
            }
        }
        return;
    }
    if (layout.records.size() != entry_names.size()) {
        fail("a new archive without one entry per input");
    }
    for (std::size_t i = 0; i < entry_names.size(); ++i) {
        const fl4::fl4_dir_entry& r = layout.records[i];
        if (r.stored_name() != entry_names[i] + extension) {
            fail("an entry not named after its input");
        }
        const auto at = static_cast<std::ptrdiff_t>(fl4::entry_position(layout.header, r));
        const bytes entry(written.begin() + at, written.begin() + at + r.size);
        const bytes wav = testing::wav_of(entry);
        const bool wv5a = std::string_view(extension) == ".wv5";
        if (wav.size() < 44 ||
            (entry.size() >= 4 && std::equal(entry.begin(), entry.begin() + 4, "WV5A")) != wv5a) {
            fail("an entry that is not a sound of the format asked for");
        }
        // The fixed sound's channels (22) and rate (24) come back.
        if (known_wav != nullptr && (read_u16le(&wav[22]) != read_u16le(&(*known_wav)[22]) ||
                                     read_u32le(&wav[24]) != read_u32le(&(*known_wav)[24]))) {
            fail("an entry with another rate or channel count");
        }
    }
}

// A game's archive of two sounds, whose files are a.wav and b.wav.
const bytes& fixed_game() {
    static const bytes game = [] {
        using namespace tavrel::testkit;
        return make_fl4({{"a.wv3", encode_wv3(make_tone(140, 1, 22050, 440), 1, 22050)},
                         {"b.wv5", encode_wv5a(make_tone(100, 1, 22050, 330), 1, 22050)}});
    }();
    return game;
}

// Puts what `s` says under `out` (a path in the working folder).
void make_state(state s, const fs::path& work, const std::string& out, const bytes& game,
                const bytes& wav) {
    const fs::path at = work / out;
    std::error_code ec;
    const auto write = [&](const bytes& b) {
        if (!tavrel::testkit::write_file(at.string(), b)) {
            fail("cannot write " + out);
        }
    };
    switch (s) {
        case user_file:
            write(bytes{'m', 'y', ' ', 'w', 'o', 'r', 'k', '\n'});
            break;
        case wav_file:
            write(wav);
            break;
        case read_only:
            write(bytes{'k', 'e', 'e', 'p', '\n'});
            fs::permissions(at, fs::perms::owner_read | fs::perms::group_read, ec);
            break;
        case folder:
            fs::create_directory(at, ec);
            break;
        case fifo:
            if (mkfifo(at.c_str(), 0600) != 0) {
                fail("cannot make a FIFO");
            }
            break;
        case link_to_file:
            if (!tavrel::testkit::write_file((work / "notes.txt").string(),
                                             bytes{'n', 'o', 't', 'e', 's'})) {
                fail("cannot write notes.txt");
            }
            fs::create_symlink("notes.txt", at, ec);
            break;
        case dangling_link:
            fs::create_symlink("missing", at, ec);
            break;
        case in_sub_folder:
            fs::create_directory(work / "sub", ec);
            break;
        case link_to_game:
            fs::create_symlink("game.fl4", at, ec);
            break;
        case link_loop:
            fs::create_symlink("out.fl4", at, ec);
            break;
        case archive_file:
            write(game);
            break;
        case link_to_device:
            fs::create_symlink("/dev/null", at, ec);
            break;
        default:
            break;
    }
    if (ec) {
        fail("cannot make what stands under OUT: " + ec.message());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    box = &tavrel::fuzzing::sandbox::make("pack");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel;
    if (size < 2) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const auto out_state = static_cast<state>(data[1] & 15);
    const bool free_arguments = data[1] >> 4 == arguments_given;
    const unsigned jobs = free_arguments ? 0 : data[1] >> 4;
    const unsigned form = how & 3;
    const bool rebuilt = form < 2;
    const bool force = (how & 4) != 0;
    std::size_t at = 2;
    const bytes fixed_wav = testkit::wav_file(std::vector<std::int16_t>(140, 1000), 1, 22050);
    bytes wav = fixed_wav;
    if ((how & 0x80) != 0) {
        if (size < at + 2) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(read_u16le(data + at), size - at - 2);
        wav.assign(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    const bool best = (how & 8) != 0 && wav.size() <= best_wav_bytes;
    const bytes rest(data + at, data + size);
    const bytes game = free_arguments ? fixed_game() : rest;
    if (fuzzing::declared_samples_bytes(game) > fuzzing::samples_budget) {
        return -1;  // costs time without reaching new code; not kept
    }
    const fs::path work = box->work();

    // The game's archive and the inputs, each a WAV file.
    if ((rebuilt || free_arguments) && !testkit::write_file((work / "game.fl4").string(), game)) {
        fail("cannot write game.fl4");
    }
    std::vector<std::string> inputs;
    if (free_arguments) {
        inputs = {"a.wav", "b.wav"};  // the fixed game's files
    } else if (rebuilt) {
        for (const std::string& path : output_paths(game)) {
            std::error_code ec;
            fs::create_directories((work / path).parent_path(), ec);
            if (!ec && !fs::exists(work / path, ec) && !ec &&
                testkit::write_file((work / path).string(), wav)) {
                inputs.push_back(path);
            }
        }
    } else {
        inputs.push_back("a.wav");
    }
    if ((how & 0x20) != 0 || inputs.empty()) {
        inputs.push_back(rebuilt ? "nomatch.wav" : "b.wav");
    }
    for (const std::string& input : inputs) {
        if (!fs::exists(work / input) && !testkit::write_file((work / input).string(), wav)) {
            fail("cannot write " + input);
        }
    }
    std::vector<std::string> entry_names;
    for (const std::string& input : inputs) {
        entry_names.push_back(input.substr(0, input.size() - 4));
    }
    const bool twice = (how & 0x40) != 0;
    if (twice) {
        inputs.push_back(inputs.front());
    }
    if ((how & 0x10) != 0) {
        for (std::string& p : inputs) {
            p = "./" + p;
        }
    }
    const bool in_place = out_state == nothing ? form == 0 : out_state == link_to_game;
    const std::string out = in_place && out_state == nothing ? "game.fl4"
                            : out_state == in_sub_folder     ? "sub/out.fl4"
                            : out_state == in_missing_folder ? "missing/out.fl4"
                            : out_state == name_too_long     ? std::string(300, 'o') + ".fl4"
                                                             : "out.fl4";
    make_state(out_state, work, out, game, wav);
    const std::map<std::string, std::string> before = box->snapshot();

    std::vector<std::string> args = {out};
    if (rebuilt) {
        args.insert(args.end(), {"--from", "game.fl4"});
    } else if (form == 3) {
        args.insert(args.end(), {"--format", "wv5a"});
    }
    if (force) {
        args.push_back("--force");
    }
    if (best) {
        args.push_back("--best");
    }
    if (jobs != 0) {
        args.insert(args.end(), {"--jobs", std::to_string(jobs)});
    }
    args.push_back("--");
    args.insert(args.end(), inputs.begin(), inputs.end());
    if (free_arguments) {
        args = {out};
        for (std::size_t from = 0; from <= rest.size() && args.size() <= most_arguments;) {
            const auto zero = std::find(rest.begin() + static_cast<std::ptrdiff_t>(from),
                                        rest.end(), std::uint8_t{0});
            args.emplace_back(rest.begin() + static_cast<std::ptrdiff_t>(from), zero);
            from = static_cast<std::size_t>(zero - rest.begin()) + 1;
        }
    }
    std::string said;
    const int status = run(args, said, out_state == full_disk);
    check_messages(said, status);

    // What had to be refused.
    const bool stands = !in_place && before.contains(out);
    const bool cannot = out_state == folder || out_state == fifo || out_state == dangling_link ||
                        out_state == link_loop || out_state == in_missing_folder ||
                        out_state == full_disk || out_state == link_to_device ||
                        out_state == name_too_long;
    if (status == 0 && !free_arguments &&
        (cannot || (stands && !force) || twice || out_state == wav_file)) {
        fail("a run that had to be refused succeeded");
    }

    // Only the file OUT leads to may change, and only on success.
    const std::string changed = out_state == link_to_file   ? "notes.txt"
                                : out_state == link_to_game ? "game.fl4"
                                                            : out;
    std::map<std::string, std::string> after = box->snapshot();
    std::map<std::string, std::string> want = before;
    if (status == 0) {
        if (!after.contains(changed)) {
            fail("a success that wrote nothing under OUT");
        }
        want[changed] = after[changed];
    }
    if (after != want) {
        fail("the files after the run are not the files before and the output");
    }
    box->check_nothing_beside();

    if (status == 0 && !free_arguments) {
        const bytes written = testing::read_bytes(work / changed);
        check_archive(written, game, rebuilt, entry_names, form == 3 ? ".wv5" : ".wv3",
                      (how & 0x80) == 0 ? &fixed_wav : nullptr);
        // The same archive from one job.
        if (jobs > 1) {
            std::vector<std::string> one = args;
            one[0] = "again.fl4";
            const auto j = std::find(one.begin(), one.end(), "--jobs");
            *(j + 1) = "1";
            if (in_place) {
                // The game as it was: the first run replaced it.
                testkit::write_file((work / "game.fl4").string(), game);
            }
            std::string said_again;
            if (run(one, said_again, false) != 0 ||
                testing::read_bytes(work / "again.fl4") != written) {
                fail("one job writes another archive than several");
            }
        }
    }
    std::error_code ec;
    fs::permissions(work / out, fs::perms::owner_all, fs::perm_options::add, ec);
    testing::empty_directory(work);
    return 0;
}
