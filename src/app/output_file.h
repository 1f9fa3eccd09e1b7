// Naming and writing the WAV file of a decoded entry.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "sound/sound_entry.h"

namespace tavrel {

// A file name built without touching the heap: a name of at most 255 bytes,
// or 765 once converted to UTF-8 (3 bytes for each half-width katakana), plus
// ".wav"; or a directory prefix of at most that plus a temporary name of at
// most 53.
struct file_name {
    std::array<char, 832> chars;  // zero-terminated
    std::size_t length;
    std::string_view view() const { return {chars.data(), length}; }
    const char* c_str() const { return chars.data(); }
};

// The entry's name with its last '.' and everything after it replaced by
// ".wav"; a name without a '.' (an empty one too) gets ".wav" appended.
// `name` holds at most 765 bytes.
file_name output_name(std::string_view name);

// True when `name` stays inside the working directory: not absolute and no
// ".." component. On Windows '\' separates too and "C:" counts as absolute.
bool stays_in_working_directory(std::string_view name);

// Writes the 44-byte header and the samples of a decoded entry to `name`.
// The bytes go to a temporary file beside it, which replaces `name` only once
// it is complete and closed; on any failure, or an interrupt, the temporary
// file is removed and a file that already stood under `name` is left as it
// was. A file this user may not write is never replaced. The samples are
// written in the file's byte order (little-endian).
bool write_wav_file(const file_name& name, const sound_entry& entry);

}  // namespace tavrel
