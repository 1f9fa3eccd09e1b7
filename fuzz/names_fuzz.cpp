// The names module's code that only the page and Windows run on their own
// paths, on arbitrary names: the form a file takes in a zip or a folder save
// (portable_form), Windows device names, UTF-8 to code page 932 and back, and
// the terminal-safe form, the name a save gives a file. The first byte picks
// how the rest is read (bit 0:
// the name is code page 932 bytes, else UTF-8 text; bit 1: a UTF-8
// terminal). Each result is judged by a model of its own, written from the
// rules rather than from the code:
//  - no name that leaves its folder or holds a device name (as Windows reads
//    it), or holds a component over 255 bytes (as Linux reads it) is saved, and every other one is,
//    with exactly the separators Windows sees turned into '/' and not one byte else changed;
//  - code page 932 is walked a character at a time: a 0x5C (or any byte) that
//    is the second byte of a double-byte character is no separator;
//  - valid code page 932 text comes back from UTF-8 as text that reads the
//    same, and UTF-8 that converts comes back as itself;
//  - the terminal-safe form changes control characters only, one for one;
//  - a saved name is UTF-8 text that Windows takes in every component (no
//    refused character, control byte, trailing dot or blank, device name or
//    component over 255 bytes), refused only where the portable form leaves
//    the folder or is too long, and said changed exactly when a component
//    had to change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_contract.h"
#include "names/names.h"

namespace {

using namespace tavrel;

constexpr tavrel::fuzzing::contract require{"names"};

constexpr std::size_t longest_component = 255;

bool cp932_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A Windows device: CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 before the
// first dot, blanks after the name allowed, any case; CONIN$ and CONOUT$ as
// the whole component, trailing blanks and dots allowed.
bool model_device(std::string_view part) {
    std::string u;
    for (const char c : part) {
        u += upper(c);
    }
    std::string whole = u;
    while (!whole.empty() && (whole.back() == ' ' || whole.back() == '.')) {
        whole.pop_back();
    }
    if (whole == "CONIN$" || whole == "CONOUT$") {
        return true;
    }
    std::string stem = u.substr(0, u.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.pop_back();
    }
    for (const char* d : {"CON", "PRN", "AUX", "NUL"}) {
        if (stem == d) {
            return true;
        }
    }
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// The path with every separator Windows sees as '/': both slashes, but a
// byte after a lead byte belongs to its character (code page 932 only).
std::string model_slashes(std::string_view name, bool cp932) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (cp932 && cp932_lead(c) && i + 1 < name.size()) {
            out += name[i];
            out += name[i + 1];
            ++i;
        } else {
            out += c == '\\' ? '/' : name[i];
        }
    }
    return out;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        parts.push_back(path.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The last component: after the last separator Windows sees, a byte after a
// lead byte never one (code page 932).
std::string_view model_leaf(std::string_view name, bool cp932) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (cp932 && cp932_lead(c) && i + 1 < name.size()) {
            ++i;
        } else if (c == '/' || c == '\\') {
            start = i + 1;
        }
    }
    return name.substr(start);
}

// A component Windows opens as a device: the file part before a stream's
// ':', or the name after a drive's ':' (':' is no character's second byte).
bool model_device_part(std::string_view part) {
    const std::size_t first = part.find(':');
    const std::size_t last = part.rfind(':');
    return model_device(part.substr(0, first)) ||
           model_device(last == std::string_view::npos ? part : part.substr(last + 1));
}

void check_portable(std::string_view name, bool cp932) {
    const names::portable_path got = names::portable_form(name, cp932);
    const std::string want_path = model_slashes(name, cp932);
    // Too long where tavrel on Linux cannot write it either: a component
    // between two '/' bytes of the name as stored.
    bool too_long = false;
    for (const std::string_view part : components(name)) {
        too_long = too_long || part.size() > longest_component;
    }
    // Else refused as Windows reads it, between the separators it sees.
    bool parent = false;
    bool device = false;
    for (const std::string_view part : components(want_path)) {
        parent = parent || part == "..";
        device = device || (!part.empty() && model_device_part(part));
    }
    const bool leaves = !want_path.empty() && want_path[0] == '/';
    const bool drive = want_path.size() >= 2 && want_path[1] == ':';
    using refusal = names::portable_refusal;
    const refusal want = too_long                    ? refusal::component_too_long
                         : leaves || drive || parent ? refusal::leaves_folder
                         : device                    ? refusal::device_name
                                                     : refusal::none;
    require(got.refusal == want, "portable_form refuses another way than the rules");
    if (want == refusal::none) {
        require(got.path == want_path, "a saved path is not the name with its separators as '/'");
    }
}

// A path's device name as the platform reads it: with double-byte characters
// where it walks them (Windows in code page 932), else byte by byte.
void check_device(std::string_view name) {
    const bool double_bytes = names::character_length("\x95\x5C", 0) == 2;
    require(names::is_device_name(name) == model_device_part(model_leaf(name, double_bytes)),
            "is_device_name differs from the device names");
}

std::optional<std::string> to_utf8(std::string_view cp932) {
    std::string out(names::max_utf8_entry_name + 3 * cp932.size() + 4, '\0');
    const std::optional<std::size_t> n = names::cp932_to_utf8(cp932, out.data(), out.size());
    if (!n) {
        return std::nullopt;
    }
    require(*n <= out.size(), "a converted length past the buffer");
    out.resize(*n);
    return out;
}

void check_round_trips(std::string_view name, bool cp932) {
    if (cp932) {
        const std::optional<std::string> u = to_utf8(name);
        if (!u) {
            return;
        }
        require(names::valid_utf8(*u), "code page 932 converted to invalid UTF-8");
        // Several code page 932 spellings may read the same (NEC and IBM
        // extensions); the one given back must read as the name does.
        const std::optional<std::string> back = names::utf8_to_cp932(*u);
        require(back.has_value(), "text read from code page 932 has no code page 932 spelling");
        require(to_utf8(*back) == u,
                "code page 932 text does not read the same after a round trip");
        for (std::size_t i = 0; i < back->size(); ++i) {
            if (cp932_lead(static_cast<unsigned char>((*back)[i]))) {
                require(i + 1 < back->size(), "a lead byte at the end of a converted name");
                ++i;
            }
        }
        return;
    }
    const std::optional<std::string> c = names::utf8_to_cp932(name);
    if (!c) {
        return;
    }
    require(names::valid_utf8(name), "invalid UTF-8 converted");
    require(to_utf8(*c) == std::string(name), "UTF-8 does not come back from code page 932");
}

void check_terminal_safe(std::string_view name, bool utf8) {
    const std::string shown = names::terminal_safe(name, utf8);
    std::size_t j = 0;
    for (std::size_t i = 0; i < name.size(); ++i, ++j) {
        require(j < shown.size(), "the terminal-safe form lost bytes");
        const auto c = static_cast<unsigned char>(name[i]);
        const bool c1 = utf8 && c == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            require(shown[j] == '?', "a control character reaches the terminal");
            i += c1 ? 1 : 0;
        } else {
            require(shown[j] == name[i], "the terminal-safe form changed a printable byte");
        }
    }
    require(j == shown.size(), "the terminal-safe form added bytes");
}

// A component Windows takes as it is.
bool windows_takes(std::string_view part) {
    constexpr std::string_view refused = "<>:\"\\|?*";
    for (const char c : part) {
        if (static_cast<unsigned char>(c) < 0x20 || refused.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !part.empty() && part != "." && part != ".." && part.size() <= longest_component &&
           part.back() != '.' && part.back() != ' ' && !model_device(part);
}

void check_saved(std::string_view name, bool cp932) {
    const names::saved_name saved = names::saved_form(name, cp932);
    const names::portable_path portable = names::portable_form(name, cp932);
    using refusal = names::portable_refusal;
    require(saved.refusal != refusal::device_name, "a device name refused, not renamed");
    if (portable.refusal == refusal::component_too_long ||
        portable.refusal == refusal::leaves_folder) {
        require(saved.refusal == portable.refusal, "a saved name not refused as its portable form");
        return;
    }
    // The portable form's components, "." and empty ones dropped.
    std::vector<std::string_view> own;
    for (const std::string_view part : components(portable.path)) {
        if (!part.empty() && part != ".") {
            own.push_back(part);
        }
    }
    const std::vector<std::string_view> parts =
        saved.path.empty() ? std::vector<std::string_view>{} : components(saved.path);
    if (saved.refusal == refusal::component_too_long) {
        bool long_one = false;
        for (const std::string_view part : parts) {
            long_one = long_one || part.size() > longest_component;
        }
        require(long_one, "a saved name refused as too long whose components fit");
        return;
    }
    require(saved.refusal == refusal::none, "a saved name refused for another reason");
    require(names::valid_utf8(saved.path), "a saved name that is no UTF-8 text");
    require(parts.size() == own.size(), "a saved name with other components");
    bool changed = false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        require(windows_takes(parts[i]), "a saved component that Windows refuses");
        const bool as_is = names::valid_utf8(own[i]) && windows_takes(own[i]);
        require(!as_is || parts[i] == own[i], "a component Windows takes, changed");
        changed = changed || parts[i] != own[i];
    }
    require(saved.changed == changed, "a saved name said changed, or not, wrongly");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool cp932 = (data[0] & 1) != 0;
    const bool utf8_terminal = (data[0] & 2) != 0;
    const std::string name(reinterpret_cast<const char*>(data + 1), size - 1);
    check_portable(name, cp932);
    check_device(name);
    check_round_trips(name, cp932);
    check_terminal_safe(name, utf8_terminal);
    check_saved(name, cp932);
    return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}
