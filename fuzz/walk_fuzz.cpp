// The whole archive walk on arbitrary archive bytes, read from memory, with a
// private temporary directory as working directory. Every run is judged by
// the walk's model: the header text or the count line, one allowed trace per
// entry line, the closing text, exactly the files of the written entries and
// nothing at all outside the working directory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_budget.h"
#include "fuzz_sandbox.h"
#include "platform/platform.h"
#include "support/walk_oracle.h"
#include "tavrel/tavrel.h"

namespace {

tavrel::fuzzing::sandbox* box = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    box = &tavrel::fuzzing::sandbox::make("walk");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> archive(data, data + size);
    // Such inputs cost time without reaching new code.
    if (tavrel::fuzzing::declared_samples_bytes(archive) > tavrel::fuzzing::samples_budget) {
        return -1;  // not kept in the corpus
    }
    char* console_bytes = nullptr;
    std::size_t console_size = 0;
    std::FILE* console = open_memstream(&console_bytes, &console_size);
    if (console == nullptr) {
        tavrel::fuzzing::fail("walk", "cannot open the memory streams");
    }
    box->run_inside([&] {
        tavrel::extract_archive(tavrel::fl4::memory_source(archive.data(), archive.size()),
                                "fuzz.fl4", tavrel::console_out{console});
    });
    std::fclose(console);
    const std::string out(console_bytes, console_size);
    std::free(console_bytes);

    const std::string problem = tavrel::testing::check_walk(archive, "fuzz.fl4", out, box->work());
    if (!problem.empty()) {
        tavrel::fuzzing::fail("walk", problem);
    }
    box->check_nothing_beside();
    tavrel::testing::empty_directory(box->work());
    return 0;
}
