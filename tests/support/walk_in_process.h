// tavrel's walk run in-process on an archive, for the test programs that
// link tavrel's library: the console bytes it prints and the files it
// leaves in a scratch folder.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tavrel::testing {

// Runs extract_archive in-process on `archive` stored as a file in `dir`,
// with `dir` as working directory; returns the console bytes.
std::string walk_archive(const std::filesystem::path& dir, const bytes& archive,
                         const std::string& shown_path = "a.fl4");

// Runs extract_archive in-process on the archive file at `archive`, with
// `dir` as working directory; returns the console bytes.
std::string walk_file(const std::filesystem::path& dir, const std::filesystem::path& archive,
                      const std::string& shown_path);

}  // namespace tavrel::testing
