// The archive walk: checks the FL4.0 header, visits every directory record,
// decodes each entry and writes the WAV file of every decoded one into the
// current working directory.
#pragma once

#include <optional>

#include "fl4/fl4.h"
#include "platform/platform.h"
#include "sound/sound.h"
#include "tavrel/console.h"

namespace tavrel {

// Walks `archive` and prints every text of the walk to `console`.
// `archive_path` is only printed. Entry names are code page 932 bytes: with
// `utf8_names` the files are named in UTF-8 (where a name converts);
// otherwise the stored bytes are used. The file of `archive_identity` (the
// archive's own, when it is a file) is never replaced: an entry whose file
// it is cannot be written.
void extract_archive(const fl4::byte_source& archive, const char* archive_path,
                     const console_out& console, bool utf8_names = false,
                     std::optional<platform::file_identity> archive_identity = std::nullopt);

}  // namespace tavrel
