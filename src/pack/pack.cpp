#include "pack/pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "fl4/fl4.h"
#include "names/names.h"
#include "platform/platform.h"
#include "sound/sound.h"

namespace tavrel::pack {

namespace {

constexpr const char* usage_text =
    "usage: tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] [--force] IN.wav...\n"
    "       tavrel-pack OUT.fl4 --from GAME.fl4 [--best] IN.wav...\n"
    "  The first form makes a new archive with one entry per input, in the\n"
    "  order given (WV3.0 unless --format wv5a); it replaces an existing OUT\n"
    "  only with --force. The second rebuilds GAME.fl4 (OUT may be GAME.fl4):\n"
    "  each input replaces the sound entry whose file tavrel extracts it\n"
    "  from. --best searches longer for a closer WV3.0 coding.\n";

struct request {
    std::string out;
    sound_format format = sound_format::wv3;
    bool format_given = false;
    std::optional<std::string> from;
    bool best = false;
    bool force = false;
    std::vector<std::string> inputs;
};

// One line on `to`, its names shown as a terminal may show them: a name's
// line feed or escape byte never reaches the terminal raw.
void say(std::FILE* to, const std::string& line) {
    const std::string shown = names::terminal_safe(line, platform::locale_is_utf8());
    std::fprintf(to, "tavrel-pack: %s\n", shown.c_str());
}

struct reporter {
    std::FILE* to;
    void operator()(const std::string& file, const std::string& what) const {
        say(to, file + ": " + what);
    }
};

int usage_error(std::FILE* messages, const std::string& what) {
    say(messages, what);
    std::fputs(usage_text, messages);
    return 2;
}

// Parses the arguments; a usage message when they are wrong.
std::optional<std::string> parse(const std::vector<std::string>& args, request& r) {
    if (args.empty() || args[0].starts_with("--")) {
        return "the output archive comes first";
    }
    r.out = args[0];
    bool options = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!options || !a.starts_with("--")) {
            r.inputs.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "--best") {
            r.best = true;
        } else if (a == "--force") {
            r.force = true;
        } else if (a == "--format" || a == "--from") {
            if (i + 1 == args.size()) {
                return a + " needs a value";
            }
            const std::string& value = args[++i];
            if (a == "--from") {
                if (r.from) {
                    return "--from given twice";
                }
                r.from = value;
            } else {
                if (r.format_given) {
                    return "--format given twice";
                }
                r.format_given = true;
                if (value == "wv3") {
                    r.format = sound_format::wv3;
                } else if (value == "wv5a") {
                    r.format = sound_format::wv5a;
                } else {
                    return "unknown format " + value + " (wv3 or wv5a)";
                }
            }
        } else {
            return "unknown option " + a;
        }
    }
    if (r.from && r.format_given) {
        return "--format and --from do not go together: a rebuilt entry keeps its format";
    }
    if (r.inputs.empty()) {
        return "no input WAV files";
    }
    return std::nullopt;
}

// The whole file, when it is a regular file that can be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& why) {
    int error = 0;
    const std::optional<platform::read_file> in = platform::open_regular_file(path.c_str(), error);
    if (!in) {
        // A name that is not there or no regular file is "not a readable
        // file"; a file that is there but cannot be opened says why.
        why = error == 0 || error == ENOENT ? "cannot open: not a readable file"
                                            : "cannot open: " + platform::error_text(error);
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(in->stream, std::fclose);
    std::vector<std::uint8_t> data;
    if (in->size > data.max_size()) {
        why = "too large to read";
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(in->size));
    if (std::fread(data.data(), 1, data.size(), f.get()) != data.size()) {
        why = "cannot read";
        return std::nullopt;
    }
    return data;
}

std::optional<wav_sound> load_wav(const std::string& path, const reporter& report) {
    std::string why;
    std::optional<std::vector<std::uint8_t>> data = read_file(path, why);
    if (!data) {
        report(path, why);
        return std::nullopt;
    }
    wav_result r = read_wav(data->data(), data->size());
    if (!r.ok) {
        report(path, r.reason);
        return std::nullopt;
    }
    if (!r.warning.empty()) {
        report(path, "warning: " + r.warning);
    }
    return std::move(r.sound);
}

// The entry's bytes for a sound, or the reason it does not fit the format.
// block_align is WV3.0's; WV5A has none.
bool encode(const wav_sound& s, sound_format format, std::uint16_t block_align, bool best,
            std::vector<std::uint8_t>& out, std::string& why) {
    const wv3_search search = best ? wv3_search::look_ahead : wv3_search::per_half;
    if (!encode_sound(s, format, block_align, search, out)) {
        why = too_long_reason(format, s.channels);
        return false;
    }
    return true;
}

// A slip that would put the archive over the user's work: OUT the same file
// as an input (OUT forgotten, a name given twice), or, for a new archive, any
// file at all without --force (--from forgotten). Rebuilding GAME in place is
// the one replacement of a file that is read.
bool refuse_slip(const request& r, const reporter& report) {
    const std::optional<platform::file_identity> out = platform::identity_of(r.out.c_str());
    if (!out) {
        return false;
    }
    for (const std::string& input : r.inputs) {
        if (platform::identity_of(input.c_str()) == out) {
            report(r.out, "is the same file as the input " + input + "; nothing written");
            return true;
        }
    }
    if (!r.from && !r.force) {
        report(r.out, "a file stands there already; --force replaces it");
        return true;
    }
    return false;
}

// Why the archive could not be put under OUT.
std::string output_failure(const platform::output_file& out) {
    using failure = platform::output_file::failure;
    const std::string reason = platform::error_text(out.system_error());
    switch (out.why()) {
        case failure::none:
            break;
        case failure::protected_target:
            return "a file stands there that may not be written";
        case failure::not_a_file:
            return "not a file: a folder or a device stands there";
        case failure::device_name:
            return "a device name, not a file";
        case failure::name_too_long:
            return "cannot create a file beside it: the name is too long";
        case failure::cannot_create:
            return "cannot create a file beside it: " + reason;
        case failure::cannot_write:
            return "cannot write: " + reason;
        case failure::cannot_replace:
            return "cannot replace: " + reason;
    }
    return "cannot write";
}

// Why the archive writer failed; a failed write says the system's reason.
std::string write_failure_text(fl4::write_failure f) {
    return f == fl4::write_failure::cannot_write
               ? std::string("cannot write: ") + std::strerror(errno)
               : fl4::reason(f);
}

// The temporary file beside OUT, flushed to disk before it takes OUT's
// place: the archive may be the only copy of the user's work.
bool open_output(const std::string& out, platform::output_file& file, const reporter& report) {
    if (!file.open(out.c_str(), platform::output_file::durability::always)) {
        report(out, output_failure(file));
        return false;
    }
    return true;
}

// Puts the complete archive under OUT.
int commit(platform::output_file& out, const std::string& out_path, const reporter& report) {
    if (!out.commit()) {
        report(out_path, output_failure(out));
        return 1;
    }
    return 0;
}

int make_new(const request& r, const reporter& report) {
    // Every name first: a bad or doubled name is found before any encoding.
    std::vector<std::string> names;
    const char* extension = r.format == sound_format::wv3 ? ".wv3" : ".wv5";
    const bool utf8 = platform::locale_is_utf8();
    for (const std::string& input : r.inputs) {
        const std::string_view leaf = names::leaf_of(input);
        const std::string stem(leaf.substr(0, std::min(leaf.rfind('.'), leaf.size())));
        const std::optional<std::string> name = names::entry_spelling(stem + extension, utf8);
        if (!name) {
            report(input, "the entry name " + stem + extension + " has no code page 932 spelling");
            return 1;
        }
        if (name->size() > fl4::max_name_length) {
            report(input, "the entry name " + stem + extension + " is longer than 255 bytes");
            return 1;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == *name) {
                report(input, "gives the entry name " + stem + extension + ", as " + r.inputs[i] +
                                  " does");
                return 1;
            }
        }
        names.push_back(*name);
    }

    platform::output_file out;
    if (!open_output(r.out, out, report)) {
        return 1;
    }
    fl4::file_sink sink(out.stream());
    fl4::archive_writer writer(sink, fl4::new_header(), {});
    for (std::size_t i = 0; i < r.inputs.size(); ++i) {
        const std::optional<wav_sound> sound = load_wav(r.inputs[i], report);
        if (!sound) {
            return 1;
        }
        std::vector<std::uint8_t> entry;
        std::string why;
        if (!encode(*sound, r.format, static_cast<std::uint16_t>(2 * sound->channels), r.best,
                    entry, why)) {
            report(r.inputs[i], why);
            return 1;
        }
        if (!writer.add(names[i], entry.data(), entry.size())) {
            report(r.out, write_failure_text(writer.failure()));
            return 1;
        }
    }
    if (!writer.finish({})) {
        report(r.out, write_failure_text(writer.failure()));
        return 1;
    }
    return commit(out, r.out, report);
}

// True when `s` is well-formed UTF-8 by its lead and continuation bytes.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80                ? 1
                              : c >= 0xC2 && c < 0xE0 ? 2
                              : c >= 0xE0 && c < 0xF0 ? 3
                              : c >= 0xF0 && c < 0xF5 ? 4
                                                      : 0;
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

// Where an input lies, as the key of its path from the working folder (a
// path from elsewhere that leads inside it too), else its path as given.
// Names written where the locale was not UTF-8 hold code page 932 bytes; in
// a UTF-8 locale they stand for the UTF-8 names tavrel writes now.
std::string input_key(const std::string& input, bool utf8) {
    std::string key = names::same_file_key(input);
    if (!names::stays_in_working_directory(input)) {
        std::error_code error;
        const std::filesystem::path here = std::filesystem::current_path(error);
        const std::filesystem::path inside =
            (here / input).lexically_normal().lexically_relative(here);
        if (!error && !inside.empty() && *inside.begin() != "..") {
            key = names::same_file_key(inside.generic_string());
        }
    }
    std::array<char, 4 * 1024> converted;
    std::size_t length = 0;
    if (utf8 && !valid_utf8(key) && key.size() <= 1024 &&
        names::cp932_to_utf8(key, converted.data(), converted.size(), length)) {
        key.assign(converted.data(), length);
    }
    return key;
}

// The replaced entries' bytes, each input read and encoded when the rebuild
// reaches its entry, in the entry's format.
class encoded_inputs final : public fl4::entry_supplier {
  public:
    encoded_inputs(const request& r, const std::vector<std::optional<sound_fields>>& kinds,
                   const std::vector<std::optional<std::size_t>>& replaced_by,
                   const reporter& report)
        : r_(r), kinds_(kinds), replaced_by_(replaced_by), report_(report) {}

    bool replaces(std::size_t record) const override { return replaced_by_[record].has_value(); }

    bool bytes_of(std::size_t record, const std::uint8_t*& data, std::size_t& size) override {
        const std::string& input = r_.inputs[*replaced_by_[record]];
        const std::optional<wav_sound> sound = load_wav(input, report_);
        if (!sound) {
            return false;
        }
        const sound_fields& k = *kinds_[record];
        if (const std::string warning = replacement_warning(*sound, k); !warning.empty()) {
            report_(input, "warning: " + warning);
        }
        std::string why;
        entry_.clear();
        if (!encode(*sound, k.format, k.block_align, r_.best, entry_, why)) {
            report_(input, why);
            return false;
        }
        data = entry_.data();
        size = entry_.size();
        return true;
    }

  private:
    const request& r_;
    const std::vector<std::optional<sound_fields>>& kinds_;
    const std::vector<std::optional<std::size_t>>& replaced_by_;
    const reporter& report_;
    std::vector<std::uint8_t> entry_;
};

int rebuild(const request& r, const reporter& report) {
    const std::string& game_path = *r.from;
    int error = 0;
    const std::optional<platform::read_file> opened =
        platform::open_regular_file(game_path.c_str(), error);
    if (!opened) {
        report(game_path, "cannot open: not a readable file");
        return 1;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> game_file(opened->stream, std::fclose);
    const fl4::file_source game(opened->stream, opened->size);
    fl4::archive_layout layout;
    std::uint32_t bad_record = 0;
    const fl4::layout_verdict verdict = fl4::read_layout(game, layout, bad_record);
    if (const std::string why = fl4::reason(verdict, layout, bad_record); !why.empty()) {
        report(game_path, why);
        return 1;
    }
    for (const fl4::fl4_dir_entry& rec : layout.records) {
        if (!fl4::entry_inside(game, layout.header, rec)) {
            report(game_path, "warning: entry " + std::string(rec.name()) +
                                  " lies outside the file; kept as it is, not decodable");
        }
    }

    // Each input replaces the entry whose file tavrel writes where the input
    // lies, or else the one entry whose file has the input's name.
    const bool utf8 = platform::locale_is_utf8();
    names::entry_keys keys;
    for (const fl4::fl4_dir_entry& rec : layout.records) {
        keys.push_back(names::output_key(rec.name(), utf8));
    }
    std::vector<std::optional<sound_fields>> kinds(layout.records.size());
    std::vector<bool> tried(layout.records.size());
    const names::writes_file writes = [&](std::size_t e) {
        if (!tried[e]) {
            tried[e] = true;
            kinds[e] = fl4::decodable_sound(game, layout.header, layout.records[e]);
        }
        return kinds[e].has_value();
    };
    std::vector<std::optional<std::size_t>> replaced_by(layout.records.size());
    for (std::size_t i = 0; i < r.inputs.size(); ++i) {
        const std::string key = input_key(r.inputs[i], utf8);
        names::entry_match m = names::match_path(keys, key, writes);
        if (m.what == names::entry_match::verdict::none) {
            m = names::match_leaf(keys, names::leaf_of(key), writes);
        }
        if (m.what == names::entry_match::verdict::several) {
            std::string list;
            for (const std::string& c : m.candidates) {
                list += (list.empty() ? "" : ", ") + c;
            }
            report(r.inputs[i], "its name fits several files of sound entries of " + game_path +
                                    " (" + list + "): give the one of them meant");
            return 1;
        }
        if (m.what == names::entry_match::verdict::none) {
            report(r.inputs[i], "matches no sound entry of " + game_path);
            return 1;
        }
        if (replaced_by[m.entry]) {
            report(r.inputs[i], "replaces the same entry as " + r.inputs[*replaced_by[m.entry]]);
            return 1;
        }
        replaced_by[m.entry] = i;
    }

    platform::output_file out;
    if (!open_output(r.out, out, report)) {
        return 1;
    }
    fl4::file_sink sink(out.stream());
    encoded_inputs supply(r, kinds, replaced_by, report);
    const fl4::write_failure failed = fl4::rebuild(game, layout, supply, sink);
    if (failed == fl4::write_failure::stopped) {
        return 1;
    }
    if (failed != fl4::write_failure::none) {
        report(r.out, write_failure_text(failed));
        return 1;
    }
    // GAME is closed first: Windows cannot replace a file that is open, and
    // OUT may be GAME itself.
    game_file.reset();
    return commit(out, r.out, report);
}

}  // namespace

int run_pack(const std::vector<std::string>& args, std::FILE* messages) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(usage_text, stdout);
        return 0;
    }
    request r;
    if (const std::optional<std::string> wrong = parse(args, r)) {
        return usage_error(messages, *wrong);
    }
    const reporter report{messages};
    if (refuse_slip(r, report)) {
        return 1;
    }
    // Buffers follow the inputs' real sizes, which the heap may still refuse;
    // the temporary file goes as the stack unwinds.
    try {
        return r.from ? rebuild(r, report) : make_new(r, report);
    } catch (const std::bad_alloc&) {
        report(r.out, "not enough memory");
        return 1;
    }
}

}  // namespace tavrel::pack
