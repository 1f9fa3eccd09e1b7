/*
 * Runs the walk against real files and captures its console text in a temporary stream.
 * walk_archive writes the bytes to a file and hands it to walk_file, which opens it, walks it and
 * reads the stream back.
 */
#include "support/walk_in_process.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "fl4/fl4_file.h"
#include "platform/platform.h"
#include "tavrel/tavrel.h"

namespace tavrel::testing {

namespace fs = std::filesystem;

std::string walk_file(const fs::path& dir, const fs::path& archive, const std::string& shown_path) {
    platform::os_error error;
    // Opened before the working directory changes, so that a relative `archive` path is resolved
    // from the caller's directory.
    const std::optional<platform::regular_file> in =
        platform::open_regular_file(archive.string().c_str(), error);
    if (!in) {
        throw std::runtime_error("cannot open archive");
    }
    std::FILE* console = temporary_stream();
    {
        working_dir here(dir);
        extract_archive(fl4::file_source(in->stream, in->size), shown_path.c_str(),
                        console_out{console});
    }
    std::fclose(in->stream);
    std::string out;
    std::rewind(console);
    for (int c; (c = std::fgetc(console)) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    std::fclose(console);
    return out;
}

std::string walk_archive(const fs::path& dir, const bytes& archive, const std::string& shown_path) {
    const fs::path file = dir / "input.fl4";
    if (!testkit::write_file(file.string(), archive)) {
        throw std::runtime_error("cannot write archive");
    }
    std::string out = walk_file(dir, file, shown_path);
    // Taken away so that it does not count among the files the walk left.
    fs::remove(file);
    return out;
}

}  // namespace tavrel::testing
