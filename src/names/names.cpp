// The platform-independent half of the names module (names.h).
#include <algorithm>
#include <cstring>

#include "names/names.h"

namespace tavrel::names {

// The gap between the ranges, 0xA0 to 0xDF, holds the single-byte half-width katakana, which take
// no second byte.
bool is_cp932_lead_byte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Continuation bytes (0x80 to 0xBF) cannot start a character, 0xC0 and 0xC1 would only
        // start overlong forms, and 0xF5 upwards lies beyond Unicode; all of these give 0.
        const std::size_t n = c < 0x80                ? 1
                              : c >= 0xC2 && c < 0xE0 ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF5 ? 4
                                                      : 0;
        // Also refuses a character cut off by the end of the text, before its missing bytes would
        // be read.
        if (n == 0 || n > s.size() - i) {
            return false;
        }
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

namespace {

// `a` and `b` together must leave room for the closing zero. The longest case fills the array
// exactly: 765 bytes of name, 4 of ".wav" and the zero make 770.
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
    // `at` must be the start of a character, or a second byte could be read as a first one.
    while (at < name.size() && !is_path_separator(name[at])) {
        at += character_length(name, at);
    }
    return at;
}

// Calls `visit` with each component of `path` in order, empty ones included.
template <class Visit>
void each_component(std::string_view path, Visit visit) {
    // The bound is <= so that the component after a trailing separator is visited too: "a/" gives
    // "a" and "", and an empty path gives one empty component.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = next_separator(path, start);
        visit(path.substr(start, end - start));
        start = end + 1;
    }
}

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

file_name output_name(std::string_view entry_name, bool utf8) {
    // Without a zero byte find gives npos, so the minimum is then 255. This cap is what keeps the
    // result within file_name's array.
    std::string_view name = entry_name.substr(0, std::min(entry_name.find('\0'), max_entry_name));
    // A name that is no code page 932 text keeps its bytes.
    std::array<char, max_utf8_entry_name> converted;
    if (const std::optional<std::size_t> length =
            utf8 ? cp932_to_utf8(name, converted.data(), converted.size()) : std::nullopt) {
        // From here `name` points into `converted`, which therefore has to live until set has
        // copied it.
        name = std::string_view(converted.data(), *length);
    }
    // Searching bytes is enough in either encoding, since '.' (0x2E) is never part of a longer
    // character. "BGM01.OGG" becomes "BGM01.wav".
    const std::size_t dot = name.rfind('.');
    file_name f{};
    set(f, dot == std::string_view::npos ? name : name.substr(0, dot), ".wav");
    return f;
}

std::optional<std::string> entry_spelling(std::string_view name, bool utf8) {
    if (!utf8 || is_ascii(name)) {
        return std::string(name);
    }
    if (!valid_utf8(name) && name.size() <= max_entry_name) {
        std::array<char, max_utf8_entry_name> converted;
        if (cp932_to_utf8(name, converted.data(), converted.size())) {
            return std::string(name);
        }
    }
    return utf8_to_cp932(name);
}

// ".." is kept as it stands, and a leading separator vanishes with the empty component before it,
// so "/x.wav" and "x.wav" share a key. Callers that care must check for absolute paths first.
std::string same_file_key(std::string_view path) {
    std::string key;
    each_component(path, [&key](std::string_view part) {
        if (!part.empty() && part != ".") {
            key += key.empty() ? "" : "/";
            key += part;
        }
    });
    return key;
}

std::optional<std::string> output_key(std::string_view entry_name, bool utf8) {
    const file_name out = output_name(entry_name, utf8);
    // Has to come before the key is made, because the key no longer shows a leading separator.
    if (!stays_in_working_directory(out.view())) {
        return std::nullopt;
    }
    return same_file_key(out.view());
}

std::size_t folder_length(std::string_view path) {
    std::size_t folder = 0;
    // Walks forward from the start because a second byte can only be told from a separator by the
    // character before it. "a/b/c.wav" gives 4.
    for (std::size_t i = 0; i < path.size(); i += character_length(path, i)) {
        folder = is_path_separator(path[i]) ? i + 1 : folder;
    }
    return folder;
}

std::string_view leaf_of(std::string_view path) {
    return path.substr(folder_length(path));
}

bool stays_in_working_directory(std::string_view name) {
    if (!name.empty() && is_path_separator(name[0])) {
        return false;
    }
    if (has_drive_prefix(name)) {
        return false;  // "C:" and "C:\" both name another place
    }
    bool parent = false;
    // Any ".." refuses the name, even one such as "a/../b" that would end up inside again.
    each_component(name, [&parent](std::string_view part) { parent = parent || part == ".."; });
    return !parent;
}

std::size_t terminal_safe(std::string_view bytes, bool utf8, char* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // Tested only for UTF-8: in code page 932 bytes of this range are lead bytes, and
        // replacing them would spoil ordinary text.
        const bool c1 = utf8 && c == 0xC2 && i + 1 < bytes.size() &&
                        static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(bytes[i + 1]) <= 0x9F;
        if (c1) {
            ++i;  // both bytes of the character become one '?'
        }
        out[n++] = c < 0x20 || c == 0x7F || c1 ? '?' : bytes[i];
    }
    return n;
}

std::string terminal_safe(std::string_view bytes, bool utf8) {
    // The result is never longer than the input, so this size suffices; it shrinks by one byte for
    // each C1 character replaced.
    std::string shown(bytes.size(), '\0');
    shown.resize(terminal_safe(bytes, utf8, shown.data()));
    return shown;
}

std::size_t shown_name(std::string_view name, bool utf8, char* out) {
    std::string_view bytes = name;
    if (const std::optional<std::size_t> length =
            utf8 ? cp932_to_utf8(name, out, 3 * name.size()) : std::nullopt) {
        bytes = std::string_view(out, *length);
    }
    // In place where converted: terminal_safe writes no byte before it has
    // read it.
    return terminal_safe(bytes, utf8, out);
}

std::string shown_name(std::string_view name, bool utf8) {
    std::string shown(3 * name.size(), '\0');
    shown.resize(shown_name(name, utf8, shown.data()));
    return shown;
}

std::string shown_path(std::string_view path, bool utf8) {
    return utf8 && !valid_utf8(path) ? shown_name(path, utf8) : terminal_safe(path, utf8);
}

}  // namespace tavrel::names

namespace tavrel::names {

namespace {

// True when one component (no separator in it) names a Windows device.
bool device_component(std::string_view leaf) {
    // ASCII case only: device names are ASCII, whatever the locale.
    std::string upper(leaf);
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const auto trimmed = [](std::string_view s, std::string_view blanks) {
        while (!s.empty() && blanks.find(s.back()) != std::string_view::npos) {
            s.remove_suffix(1);
        }
        return s;
    };
    const std::string_view whole = trimmed(upper, " .");
    if (whole == "CONIN$" || whole == "CONOUT$") {
        return true;
    }
    const std::string_view stem = trimmed(std::string_view(upper).substr(0, upper.find('.')), " ");
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") {
        return true;
    }
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// True when one component names a device: what stands before a stream's
// ':' ("aux.x:s" opens AUX) or after a drive's ("C:aux").
bool device_part(std::string_view part) {
    return device_component(part.substr(0, part.find(':'))) ||
           device_component(part.substr(part.rfind(':') + 1));
}

}  // namespace

bool is_device_name(std::string_view path) {
    // The last component, walked a character at a time: the second byte of
    // a double-byte character (0x5C included) separates nothing.
    std::size_t start = 0;
    for (std::size_t i = 0; i < path.size(); i += character_length(path, i)) {
        start = path[i] == '/' || path[i] == '\\' ? i + 1 : start;
    }
    return device_part(path.substr(start));
}

portable_path portable_form(std::string_view output, bool cp932) {
    portable_path p;
    p.path.reserve(output.size());
    std::size_t component = 0;  // bytes since the last '/'
    bool too_long = false;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const char c = output[i];
        component = c == '/' ? 0 : component + 1;
        too_long = too_long || component > max_component;
        // The byte after a lead byte of code page 932 is the character's second.
        if (cp932 && is_cp932_lead_byte(static_cast<unsigned char>(c)) && i + 1 < output.size()) {
            p.path += c;
            p.path += output[++i];
            component = output[i] == '/' ? 0 : component + 1;
            too_long = too_long || component > max_component;
        } else {
            p.path += c == '\\' ? '/' : c;
        }
    }
    if (too_long) {
        p.refusal = portable_refusal::component_too_long;
        return p;
    }
    // "\\srv\x" and "\x" start with a separator; "C:x" and "C:\x" with a drive.
    bool parent = false;
    bool device = false;
    for (std::size_t start = 0; start <= p.path.size();) {
        std::size_t end = p.path.find('/', start);
        end = end == std::string::npos ? p.path.size() : end;
        const std::string_view part = std::string_view(p.path).substr(start, end - start);
        parent = parent || part == "..";
        // Split by the character already: no separator is left inside it.
        device = device || (!part.empty() && device_part(part));
        start = end + 1;
    }
    if (p.path.starts_with('/') || (p.path.size() >= 2 && p.path[1] == ':') || parent) {
        p.refusal = portable_refusal::leaves_folder;
    } else if (device) {
        p.refusal = portable_refusal::device_name;
    }
    return p;
}

}  // namespace tavrel::names

namespace tavrel::names {

namespace {

// The length of the well-formed UTF-8 character at the start of `s`, or 0.
std::size_t utf8_character(std::string_view s) {
    const auto c = static_cast<unsigned char>(s[0]);
    const std::size_t n = c >= 0xC2 && c < 0xE0   ? 2
                          : c >= 0xE0 && c < 0xF0 ? 3
                          : c >= 0xF0 && c < 0xF5 ? 4
                                                  : 0;
    return n != 0 && n <= s.size() && valid_utf8(s.substr(0, n)) ? n : 0;
}

// One component of a saved path, made one that Windows takes.
std::string windows_component(std::string_view part) {
    constexpr char hex[] = "0123456789ABCDEF";
    constexpr std::string_view refused = "<>:\"\\|?*";
    std::string out;
    for (std::size_t i = 0; i < part.size();) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c >= 0x80) {
            const std::size_t n = utf8_character(part.substr(i));
            if (n != 0) {
                out += part.substr(i, n);
                i += n;
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 0xF];
                ++i;
            }
            continue;
        }
        out += c < 0x20 || refused.find(part[i]) != std::string_view::npos ? '_' : part[i];
        ++i;
    }
    // Windows drops a name's trailing dots and blanks.
    for (std::size_t end = out.size(); end > 0 && (out[end - 1] == '.' || out[end - 1] == ' ');
         --end) {
        out[end - 1] = '_';
    }
    if (is_device_name(out)) {
        std::size_t stem = std::min(out.find('.'), out.size());
        while (stem > 0 && out[stem - 1] == ' ') {
            --stem;
        }
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(stem), '_');
    }
    return out;
}

}  // namespace

saved_name saved_form(std::string_view output, bool cp932) {
    const portable_path portable = portable_form(output, cp932);
    saved_name s;
    if (portable.refusal == portable_refusal::component_too_long ||
        portable.refusal == portable_refusal::leaves_folder) {
        s.path = portable.path;
        s.refusal = portable.refusal;
        return s;
    }
    std::string as_is;
    for (std::size_t start = 0; start <= portable.path.size();) {
        std::size_t end = std::min(portable.path.find('/', start), portable.path.size());
        const std::string_view part = std::string_view(portable.path).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        const std::string safe = windows_component(part);
        if (safe.size() > max_component) {
            s.refusal = portable_refusal::component_too_long;
        }
        if (!as_is.empty()) {
            as_is.push_back('/');
            s.path.push_back('/');
        }
        as_is.append(part);
        s.path.append(safe);
    }
    s.changed = s.path != as_is;
    return s;
}

}  // namespace tavrel::names
