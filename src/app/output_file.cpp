#include "app/output_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/platform.h"

namespace tavrel {

static_assert(sizeof(file_name::chars) <= platform::max_temporary_name);

namespace {

void set(file_name& f, std::string_view a, std::string_view b) {
    std::memcpy(f.chars.data(), a.data(), a.size());
    std::memcpy(f.chars.data() + a.size(), b.data(), b.size());
    f.length = a.size() + b.size();
    f.chars[f.length] = '\0';
}

// The position of the first separator at or after `at`, or the name's size.
// Characters are walked from the start, so the second byte of a double-byte
// character is never taken for one.
std::size_t next_separator(std::string_view name, std::size_t at) {
    while (at < name.size() && !platform::is_path_separator(name[at])) {
        at += platform::character_length(name, at);
    }
    return at;
}

// The length of the directory part of `name`: up to its last separator.
std::size_t directory_length(std::string_view name) {
    std::size_t dir = 0;
    for (std::size_t i = 0; i < name.size(); i += platform::character_length(name, i)) {
        dir = platform::is_path_separator(name[i]) ? i + 1 : dir;
    }
    return dir;
}

// "<dir of target>.tavrel-<process>-<n>.tmp": short, so it fits wherever the
// target does, and not shared with another running tool.
file_name temporary_name(const file_name& target, std::uint64_t n) {
    std::string_view t = target.view();
    const std::size_t dir = directory_length(t);
    char leaf[64];  // room for two 20-digit numbers
    const int len = std::snprintf(leaf, sizeof leaf, ".tavrel-%lu-%llu.tmp", platform::process_id(),
                                  static_cast<unsigned long long>(n));
    file_name f{};
    set(f, t.substr(0, dir), std::string_view(leaf, static_cast<std::size_t>(len)));
    return f;
}

// Creates a temporary file beside `target` under a name no file had before.
// Names in use (left by earlier runs, say) are skipped, however many there are.
std::FILE* create_temporary(const file_name& target, file_name& temp) {
    for (std::uint64_t n = 0;; ++n) {
        temp = temporary_name(target, n);
        bool name_taken = false;
        if (std::FILE* f = platform::create_temporary(temp.c_str(), target.c_str(), name_taken)) {
            return f;
        }
        if (!name_taken) {
            return nullptr;
        }
    }
}

}  // namespace

file_name output_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    file_name f{};
    set(f, dot == std::string_view::npos ? name : name.substr(0, dot), ".wav");
    return f;
}

bool stays_in_working_directory(std::string_view name) {
    if (!name.empty() && platform::is_path_separator(name[0])) {
        return false;
    }
    if (platform::has_drive_prefix(name)) {
        return false;  // "C:" and "C:\" both name another place
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = next_separator(name, start);
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool write_wav_file(const file_name& name, const sound_entry& entry) {
    if (!stays_in_working_directory(name.view()) || !platform::may_replace(name.c_str())) {
        return false;  // outside, or a file this user may not overwrite
    }
    file_name temp{};
    std::FILE* out = create_temporary(name, temp);
    if (out == nullptr) {
        return false;
    }
    // Unbuffered: the header and the samples go out as two writes, the
    // samples straight from their buffer.
    std::setvbuf(out, nullptr, _IONBF, 0);
    bool ok = std::fwrite(entry.header.bytes.data(), 1, wav_header::size, out) == wav_header::size;
    pcm_to_little_endian(entry.pcm, entry.pcm_size);
    ok = ok && std::fwrite(entry.pcm, 1, entry.pcm_size, out) == entry.pcm_size;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        platform::remove_temporary(temp.c_str());
        return false;
    }
    return platform::rename_temporary(temp.c_str(), name.c_str());
}

}  // namespace tavrel
