// The archive walk: checks the FL4.0 header, visits every directory record,
// decodes each entry and writes the WAV file of every decoded one into the
// current working directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tavrel {

// The archive's size in bytes, when the stream is a readable, seekable file
// (not a directory or a pipe). Leaves the stream at its first byte.
std::optional<std::uint64_t> archive_size(std::FILE* archive);

// Walks `archive` (open for binary reading, at its first byte) and prints
// every text of the walk to `console`. `archive_path` is only printed. Does
// not close the archive.
void extract_archive(std::FILE* archive, const char* archive_path, std::FILE* console = stdout);

}  // namespace tavrel
