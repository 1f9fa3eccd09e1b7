// The saves of a whole archive (a zip file, a folder the browser gives) as
// the extraction layer plans them, on arbitrary rows. Input: rows one after
// another, each a byte of its line's result (bits 0-2: 0 written, else one of
// the ways tavrel writes no file) and of the locale (bit 3: not UTF-8, so
// that names keep their code page 932 bytes), then its entry's name up to a
// line feed, whose file tavrel writes under names::output_name. Judged by a
// model of its own:
//   - of the rows that write one file (the same path once "." and empty
//     components are dropped), the last holds it: every other is superseded
//     by it and saved where it is, or left out with it; a row tavrel writes
//     no file for is left out, with no path;
//   - a saved file's path is UTF-8 that Windows takes in every component,
//     under its own name where that needs no change;
//   - files tavrel writes apart stay apart: no two saved paths are one file
//     to Windows (ASCII case aside).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/extraction.h"
#include "fuzz_contract.h"
#include "names/names.h"

namespace {

using namespace tavrel;
using extraction::result;

constexpr tavrel::fuzzing::contract require{"saves"};

constexpr std::size_t most_rows = 64;
constexpr result line_results[8] = {
    result::done,          result::not_a_sound,   result::outside_archive, result::no_memory,
    result::leaves_folder, result::name_too_long, result::is_the_archive,  result::cannot_write,
};

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        parts.emplace_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The file a path names: its components but "." and empty ones.
std::string file_of(std::string_view path) {
    std::string key;
    for (const std::string& part : components(path)) {
        if (!part.empty() && part != ".") {
            key += (key.empty() ? "" : "/") + part;
        }
    }
    return key;
}

bool device(std::string part) {
    for (char& c : part) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    std::string stem = part.substr(0, part.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    std::string whole = part;
    while (!whole.empty() && (whole.back() == ' ' || whole.back() == '.')) {
        whole.pop_back();
    }
    return stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
           (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
            stem[3] >= '1' && stem[3] <= '9') ||
           whole == "CONIN$" || whole == "CONOUT$";
}

bool windows_takes(const std::string& part) {
    constexpr std::string_view refused = "<>:\"\\|?*";
    for (const char c : part) {
        if (static_cast<unsigned char>(c) < 0x20 || refused.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !part.empty() && part != "." && part != ".." && part.size() <= 255 &&
           part.back() != '.' && part.back() != ' ' && !device(part);
}

std::string folded(std::string s) {
    for (char& c : s) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return s;
}

struct row {
    result line;
    bool stored;
    std::string name;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<row> rows;
    for (std::size_t at = 0; at < size && rows.size() < most_rows;) {
        const std::uint8_t head = data[at++];
        std::size_t end = at;
        while (end < size && data[end] != '\n') {
            ++end;
        }
        const std::string entry(reinterpret_cast<const char*>(data + at),
                                std::min<std::size_t>(end - at, names::max_entry_name));
        const bool utf8 = (head & 8) == 0;
        rows.push_back({line_results[head & 7], !extraction::converted(entry, utf8),
                        std::string(names::output_name(entry, utf8).view())});
        at = end + 1;
    }
    extraction::save_plan plan;
    for (const row& r : rows) {
        plan.add(r.line, r.name, r.stored);
    }
    plan.finish();
    require(plan.size() == rows.size(), "a plan of another number of rows");

    std::set<std::string> saved;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const result save = plan.save(i);
        if (rows[i].line != result::done) {
            require(save == result::not_written && plan.path(i).empty() && plan.winner(i) == i,
                    "a row tavrel writes no file for is saved");
            continue;
        }
        // The last later row that writes the same file holds it.
        std::size_t winner = i;
        for (std::size_t j = i + 1; j < rows.size(); ++j) {
            if (rows[j].line == result::done && file_of(rows[j].name) == file_of(rows[i].name)) {
                winner = j;
            }
        }
        require(plan.winner(i) == winner, "another row holds the file than the last to write it");
        if (winner != i) {
            // Saved where its file is, or left out with it.
            const bool file_saved =
                plan.save(winner) == result::done || plan.save(winner) == result::renamed;
            require((file_saved ? save == result::superseded : save == plan.save(winner)) &&
                        plan.path(i) == plan.path(winner),
                    "a superseded row not saved where its file is");
            continue;
        }
        if (save != result::done && save != result::renamed) {
            require(plan.path(i).empty(), "a row left out with a path");
            continue;
        }
        const std::string& path = plan.path(i);
        require(!path.empty() && names::valid_utf8(path), "a saved path that is no UTF-8 text");
        for (const std::string& part : components(path)) {
            require(windows_takes(part), "a saved component that Windows refuses");
        }
        const names::saved_name own = names::saved_form(rows[i].name, rows[i].stored);
        require(save != result::done || (path == own.path && !own.changed),
                "a row saved as done under another name than its own");
        require(saved.insert(folded(path)).second, "two files saved as one");
    }
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
