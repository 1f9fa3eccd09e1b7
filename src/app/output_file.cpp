#include "app/output_file.h"

#include <cstdio>
#include <cstring>

#include "app/platform.h"

namespace tavrel {

namespace {

void set(file_name& f, std::string_view a, std::string_view b) {
    std::memcpy(f.chars.data(), a.data(), a.size());
    std::memcpy(f.chars.data() + a.size(), b.data(), b.size());
    f.length = a.size() + b.size();
    f.chars[f.length] = '\0';
}

// "<dir of target>.tavrel-<n>.tmp": short, so it fits wherever the target does.
file_name temporary_name(const file_name& target, unsigned n) {
    std::string_view t = target.view();
    std::size_t dir = t.size();
    while (dir > 0 && !platform::is_path_separator(t[dir - 1])) {
        --dir;
    }
    char leaf[32];
    const int len = std::snprintf(leaf, sizeof leaf, ".tavrel-%u.tmp", n);
    file_name f{};
    set(f, t.substr(0, dir), std::string_view(leaf, static_cast<std::size_t>(len)));
    return f;
}

// Creates a temporary file that did not exist before.
std::FILE* create_temporary(const file_name& target, file_name& temp) {
    for (unsigned n = 0; n < 100; ++n) {
        temp = temporary_name(target, n);
        bool name_taken = false;
        if (std::FILE* f = platform::create_new(temp.c_str(), name_taken)) {
            return f;
        }
        if (!name_taken) {
            return nullptr;
        }
    }
    return nullptr;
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
        std::size_t end = start;
        while (end < name.size() && !platform::is_path_separator(name[end])) {
            ++end;
        }
        if (name.substr(start, end - start) == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool write_wav_file(const file_name& name, const sound_entry& entry) {
    if (!stays_in_working_directory(name.view())) {
        return false;
    }
    file_name temp{};
    std::FILE* out = create_temporary(name, temp);
    if (out == nullptr) {
        return false;
    }
    bool ok = std::fwrite(entry.header.bytes.data(), 1, wav_header::size, out) == wav_header::size;
    pcm_to_little_endian(entry.pcm, entry.pcm_size);
    ok = ok && std::fwrite(entry.pcm, 1, entry.pcm_size, out) == entry.pcm_size;
    ok = std::fclose(out) == 0 && ok;
    ok = ok && platform::replace_file(temp.c_str(), name.c_str());
    if (!ok) {
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace tavrel
