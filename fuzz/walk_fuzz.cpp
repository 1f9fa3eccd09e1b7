// The whole archive walk on arbitrary archive bytes, read from memory, with a
// private temporary directory as working directory. Every run is judged by
// the walk's model: the header text or the count line, one allowed trace per
// entry line, the closing text, exactly the files of the written entries and
// nothing at all outside the working directory.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "sound/bytes.h"
#include "support/walk_oracle.h"
#include "tavrel/tavrel.h"

namespace {

namespace fs = std::filesystem;

// <base>/work is the working directory of every walk; <base> must hold
// nothing but it, so a file written beside it shows.
struct sandbox {
    fs::path base;
    fs::path work;
    int work_fd = -1;
};

sandbox& box() {
    static sandbox s;
    return s;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "walk fault: %s\n", what.c_str());
    std::abort();
}

void remove_sandbox() {
    std::error_code ec;
    fs::remove_all(box().base, ec);
}

// The samples the archive's entries declare, summed over its directory. Entries
// may overlap, so a few kilobytes can declare gigabytes that the walk then
// decodes and writes, entry after entry, as the format asks; such inputs cost
// time without reaching new code, and are skipped.
std::uint64_t declared_samples_bytes(const std::vector<std::uint8_t>& a) {
    using tavrel::read_u16le;
    using tavrel::read_u32le;
    if (a.size() < 28) {
        return 0;
    }
    const std::uint16_t data_base = read_u16le(&a[8]);
    const std::uint32_t file_count = read_u32le(&a[18]);
    std::uint64_t cursor = std::uint64_t{read_u32le(&a[14])} + 3072;
    std::uint64_t total = 0;
    for (std::uint32_t i = 0; i < file_count && cursor + 9 <= a.size(); ++i) {
        const std::uint64_t start = std::uint64_t{read_u32le(&a[cursor])} + data_base;
        const std::uint32_t size = read_u32le(&a[cursor + 4]);
        cursor += 9 + a[cursor + 8];
        if (start > a.size() || size > a.size() - start || size < 18) {
            continue;
        }
        const std::uint8_t* e = &a[start];
        if (std::memcmp(e, "WV5A", 4) == 0) {
            total += std::uint64_t{read_u32le(e + 10)} * read_u16le(e + 4) * 2;
        } else if (size >= 38) {
            total += 280 * std::uint64_t{read_u32le(e + 26)};
        }
    }
    return total;
}

constexpr std::uint64_t samples_budget = 64u << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    // Not /dev/shm: a container's is often too small for the files a run writes.
    const fs::path parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::string tmpl = (parent / "tavrel-walk-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        fail("cannot make the sandbox");
    }
    box().base = tmpl;
    box().work = box().base / "work";
    fs::create_directory(box().work);
    box().work_fd = open(box().work.c_str(), O_RDONLY | O_DIRECTORY);
    if (box().work_fd < 0) {
        fail("cannot open the sandbox");
    }
    std::atexit(remove_sandbox);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> archive(data, data + size);
    if (declared_samples_bytes(archive) > samples_budget) {
        return -1;  // not kept in the corpus
    }
    char* console_bytes = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = open_memstream(&console_bytes, &console_size);
    if (console == nullptr) {
        fail("cannot open the memory streams");
    }

    const int here = open(".", O_RDONLY | O_DIRECTORY);
    if (here < 0 || fchdir(box().work_fd) != 0) {
        fail("cannot enter the sandbox");
    }
    tavrel::extract_archive(tavrel::fl4::memory_source(archive.data(), archive.size()), "fuzz.fl4",
                            tavrel::console_out{console});
    if (fchdir(here) != 0) {
        fail("cannot leave the sandbox");
    }
    close(here);
    std::fclose(console);
    const std::string out(console_bytes, console_size);
    std::free(console_bytes);

    const std::string problem = tavrel::testing::check_walk(archive, "fuzz.fl4", out, box().work);
    if (!problem.empty()) {
        fail(problem);
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(box().base, ec)) {
        if (e.path() != box().work) {
            fail("written outside the working directory: " + e.path().string());
        }
    }
    tavrel::testing::empty_directory(box().work);
    return 0;
}
