// tavrel-pack's rebuild as the program runs it, in-process, in a private
// temporary folder: the fuzz input, after a first byte of options, is a
// game's archive, and the inputs are WAV files under the names tavrel
// writes for its first records, so that the rebuild matches each of them
// against every record. Options, bit by bit:
//   0  the rebuild replaces game.fl4 itself (else it writes out.fl4)
//   1  every input path is spelled with "./" in front
//   2  one more input that matches no entry
//   3  the first input given twice
//   4  stereo 44,100 Hz inputs (else mono 22,050 Hz)
// Whatever the archive, the game's archive is unchanged unless it was
// replaced by a whole archive that keeps its every record name; a refusal
// leaves no output and no temporary file, and says why in lines of its own
// that carry no control byte.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fl4/fl4.h"
#include "fuzz_budget.h"
#include "fuzz_sandbox.h"
#include "names/names.h"
#include "pack/pack.h"
#include "support/test_support.h"
#include "support/walk_oracle.h"
#include "wav_writer.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

tavrel::fuzzing::sandbox* box = nullptr;

[[noreturn]] void fail(const std::string& what) {
    tavrel::fuzzing::fail("pack", what);
}

constexpr std::size_t matched_records = 12;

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
    std::set<std::string> seen = {"game.fl4", "out.fl4", "nomatch.wav"};
    fl4::directory_walk walk(source, header);
    for (fl4::fl4_dir_entry r; walk.records_read() < matched_records && walk.next(r);) {
        const std::string name(names::output_name(r.name(), false).view());
        if (names::stays_in_working_directory(name) && seen.insert(name).second) {
            paths.push_back(name);
        }
    }
    return paths;
}

std::set<std::string> files_in_work() {
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(box->work())) {
        if (e.is_regular_file()) {
            files.insert(fs::relative(e.path(), box->work()).string());
        }
    }
    return files;
}

bool carries_a_control(const std::string& line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    box = &tavrel::fuzzing::sandbox::make("pack");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel;
    if (size < 1) {
        return 0;
    }
    const std::uint8_t how = data[0];
    const bytes game(data + 1, data + size);
    if (fuzzing::declared_samples_bytes(game) > fuzzing::samples_budget) {
        return -1;  // costs time without reaching new code; not kept
    }
    const bool in_place = (how & 1) != 0;
    const fs::path work = box->work();

    // The game's archive and a WAV file under each name tavrel writes.
    if (!testkit::write_file((work / "game.fl4").string(), game)) {
        fail("cannot write game.fl4");
    }
    const std::uint16_t channels = (how & 0x10) != 0 ? 2 : 1;
    const bytes wav = testkit::wav_file(std::vector<std::int16_t>(140 * channels, 1000), channels,
                                        channels == 2 ? 44100 : 22050);
    std::vector<std::string> inputs;
    for (const std::string& path : output_paths(game)) {
        std::error_code ec;
        fs::create_directories((work / path).parent_path(), ec);
        if (!ec && !fs::exists(work / path, ec) && !ec &&
            testkit::write_file((work / path).string(), wav)) {
            inputs.push_back(path);
        }
    }
    if (((how & 4) != 0 || inputs.empty()) &&
        testkit::write_file((work / "nomatch.wav").string(), wav)) {
        inputs.push_back("nomatch.wav");
    }
    if ((how & 8) != 0 && !inputs.empty()) {
        inputs.push_back(inputs.front());
    }
    if ((how & 2) != 0) {
        for (std::string& p : inputs) {
            p = "./" + p;
        }
    }
    const std::set<std::string> before = files_in_work();

    const std::string out = in_place ? "game.fl4" : "out.fl4";
    std::vector<std::string> args = {out, "--from", "game.fl4", "--"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    char* message_bytes = nullptr;
    std::size_t message_size = 0;
    std::FILE* messages = open_memstream(&message_bytes, &message_size);
    if (messages == nullptr) {
        fail("cannot open the memory stream");
    }
    int status = -1;
    box->run_inside([&] { status = pack::run_pack(args, messages); });
    std::fclose(messages);
    const std::string said(message_bytes, message_size);
    std::free(message_bytes);

    // Every message is a line of its own, and no name in it reaches a
    // terminal raw.
    if (!said.empty() && said.back() != '\n') {
        fail("a message without its line end");
    }
    for (std::size_t at = 0; at < said.size();) {
        const std::size_t end = said.find('\n', at);
        const std::string line = said.substr(at, end - at);
        if (line.rfind("tavrel-pack: ", 0) != 0 || carries_a_control(line)) {
            fail("message line: " + line);
        }
        at = end + 1;
    }
    if (status != 0 && status != 1) {
        fail("exit status " + std::to_string(status));
    }
    if (status == 1 && said.empty()) {
        fail("a refusal that says nothing");
    }

    std::set<std::string> want = before;
    if (status == 0) {
        want.insert(out);
    }
    if (files_in_work() != want) {
        fail("the files after the run are not the inputs and the output");
    }
    box->check_nothing_beside();
    const bytes game_now = testing::read_bytes(work / "game.fl4");
    if (status == 0) {
        const bytes rebuilt = testing::read_bytes(work / out);
        const fl4::memory_source was(game.data(), game.size());
        const fl4::memory_source now(rebuilt.data(), rebuilt.size());
        fl4::archive_layout old_layout;
        fl4::archive_layout new_layout;
        std::uint32_t bad = 0;
        if (fl4::read_layout(was, old_layout, bad) != fl4::layout_verdict::accepted ||
            fl4::read_layout(now, new_layout, bad) != fl4::layout_verdict::accepted ||
            old_layout.records.size() != new_layout.records.size()) {
            fail("a rebuild that is not the game's archive rebuilt");
        }
        for (std::size_t i = 0; i < old_layout.records.size(); ++i) {
            if (old_layout.records[i].stored_name() != new_layout.records[i].stored_name()) {
                fail("a record name changed");
            }
        }
    }
    if (!(in_place && status == 0) && game_now != game) {
        fail("the game's archive changed");
    }
    testing::empty_directory(work);
    return 0;
}
