#include "app/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tavrel {

namespace {

bool is_separator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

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
    while (dir > 0 && !is_separator(t[dir - 1])) {
        --dir;
    }
    char leaf[32];
    const int len = std::snprintf(leaf, sizeof leaf, ".tavrel-%u.tmp", n);
    file_name f{};
    set(f, t.substr(0, dir), std::string_view(leaf, static_cast<std::size_t>(len)));
    return f;
}

#ifdef _WIN32
bool file_exists(const file_name& f) {
    std::FILE* existing = std::fopen(f.c_str(), "rb");
    if (existing == nullptr) {
        return false;
    }
    std::fclose(existing);
    return true;
}

// A temporary name beside `target` that no file has yet. The Windows runtime
// has no exclusive-create mode, so names in use are skipped by looking.
bool unused_temporary_name(const file_name& target, file_name& temp) {
    for (unsigned n = 0; n < 100; ++n) {
        temp = temporary_name(target, n);
        if (!file_exists(temp)) {
            return true;
        }
    }
    return false;
}
#endif

// Creates a temporary file that did not exist before.
std::FILE* create_temporary(const file_name& target, file_name& temp) {
#ifdef _WIN32
    return unused_temporary_name(target, temp) ? std::fopen(temp.c_str(), "wb") : nullptr;
#else
    for (unsigned n = 0; n < 100; ++n) {
        temp = temporary_name(target, n);
        errno = 0;
        if (std::FILE* f = std::fopen(temp.c_str(), "wbx")) {
            return f;
        }
        if (errno != EEXIST) {
            return nullptr;
        }
    }
    return nullptr;
#endif
}

// Puts the complete temporary file in the target's place.
bool replace_file(const file_name& temp, const file_name& target) {
#ifdef _WIN32
    // rename() does not replace an existing file here: move the old file
    // aside, move the new one in, and put the old one back if that fails.
    if (std::rename(temp.c_str(), target.c_str()) == 0) {
        return true;
    }
    file_name aside{};
    if (!file_exists(target) || !unused_temporary_name(target, aside) ||
        std::rename(target.c_str(), aside.c_str()) != 0) {
        return false;  // not a file we may replace (a directory, say), or no room aside
    }
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        std::rename(aside.c_str(), target.c_str());
        return false;
    }
    std::remove(aside.c_str());
    return true;
#else
    return std::rename(temp.c_str(), target.c_str()) == 0;
#endif
}

}  // namespace

file_name output_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    file_name f{};
    set(f, dot == std::string_view::npos ? name : name.substr(0, dot), ".wav");
    return f;
}

bool stays_in_working_directory(std::string_view name) {
    if (!name.empty() && is_separator(name[0])) {
        return false;
    }
#ifdef _WIN32
    if (name.size() >= 2 && name[1] == ':') {
        return false;  // "C:" and "C:\" both name another place
    }
#endif
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) {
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
    ok = ok && replace_file(temp, name);
    if (!ok) {
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace tavrel
