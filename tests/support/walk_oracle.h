// A model of the archive walk, worked out from the archive's bytes alone, that
// judges a run of the walk on any archive: damaged, truncated or hostile.
// Used by the sweep tests and the walk fuzzer; it needs no test framework.
#pragma once

#include <filesystem>
#include <string>

#include "fl4_writer.h"
#include "support/expected_wav.h"  // what its callers compare files with

namespace tavrel::testing {

// Checks a run of extract_archive on `archive`, shown as `path`, that printed
// `out` and had `dir` as its working directory (empty, with no
// subdirectories, before the run). Returns "" when the run is right,
// otherwise what was wrong with it.
//
// The console must hold the header text or the count line, then for every
// directory record that lies wholly inside the archive its line and one of
// the traces the entry allows, then the closing text:
//   - bytes not wholly inside the archive, or refused by decode_entry:
//     " - デコードできません.\n";
//   - decoded, with an output name that leaves the working directory, needs a
//     subdirectory or is too long for a file name: " - 書き込めません.\n";
//   - decoded otherwise: "\n", and the file holds the WAV header and samples.
// `dir` must then hold exactly the files of the entries written (the last
// one of each name), and nothing else: no temporary or partial files.
std::string check_walk(const testkit::bytes& archive, const std::string& path,
                       const std::string& out, const std::filesystem::path& dir);

// Removes everything inside `dir`, keeping `dir` itself.
void empty_directory(const std::filesystem::path& dir);

}  // namespace tavrel::testing
