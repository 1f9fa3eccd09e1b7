// The archive walk: checks the FL4.0 header, visits every directory record,
// decodes each entry and writes the WAV file of every decoded one into the
// current working directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tavrel {

// An archive open for binary reading, at its first byte, and its size.
struct archive_file {
    std::FILE* stream;
    std::uint64_t size;
};

// Opens `path` as an archive when it is a readable regular file: not a
// directory, a FIFO (whose open would wait for a writer) or a device (on
// Windows NUL, CON, COM1 ...). Nothing on the way allocates but the stream.
std::optional<archive_file> open_archive(const char* path);

// Walks `archive` and prints every text of the walk to `console`.
// `archive_path` is only printed. Does not close the archive. Entry names are
// code page 932 bytes: with `utf8_locale` the files are named in UTF-8, and a
// terminal shows every text in UTF-8; otherwise the stored bytes are used.
void extract_archive(const archive_file& archive, const char* archive_path,
                     std::FILE* console = stdout, bool utf8_locale = false);

}  // namespace tavrel
