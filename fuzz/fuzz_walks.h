// What the fuzz targets that run tavrel's walk compare runs by: the lines of
// its console, and every sound the entries of an archive decode to.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fl4/fl4.h"
#include "support/expected_wav.h"

namespace tavrel::fuzzing {

// `s` cut at each line feed, which no line keeps; a last line may lack one.
inline std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t end = std::min(s.find('\n', at), s.size());
        lines.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The WAV file of every entry of `archive` that lies inside it and decodes,
// each range of bytes decoded once however many records share it.
inline std::set<std::vector<std::uint8_t>> sounds_of(const std::vector<std::uint8_t>& archive) {
    using bytes = std::vector<std::uint8_t>;
    const fl4::memory_source source(archive.data(), archive.size());
    fl4::fl4_header header;
    std::set<bytes> sounds;
    if (fl4::check_header(source, header) != fl4::header_verdict::accepted) {
        return sounds;
    }
    std::set<std::pair<std::uint64_t, std::uint32_t>> seen;
    fl4::directory_walk walk(source, header);
    for (fl4::fl4_dir_entry r; walk.next(r);) {
        const std::uint64_t at = fl4::entry_position(header, r);
        if (fl4::entry_inside(source, header, r) && seen.insert({at, r.size}).second) {
            const auto from = archive.begin() + static_cast<std::ptrdiff_t>(at);
            bytes wav = testing::wav_of(bytes(from, from + r.size));
            if (!wav.empty()) {
                sounds.insert(std::move(wav));
            }
        }
    }
    return sounds;
}

}  // namespace tavrel::fuzzing
