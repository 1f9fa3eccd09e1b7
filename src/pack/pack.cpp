#include "pack/pack.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "app/output_file.h"
#include "app/platform.h"
#include "pack/archive.h"
#include "pack/name_spelling.h"
#include "pack/wav_reader.h"
#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/wv3_encoder.h"
#include "sound/wv5a_encoder.h"

namespace tavrel::pack {

namespace {

constexpr const char* usage_text =
    "usage: tavrel-pack OUT.fl4 [--format wv3|wv5a] [--best] IN.wav...\n"
    "       tavrel-pack OUT.fl4 --from GAME.fl4 [--best] IN.wav...\n"
    "  The first form makes a new archive with one entry per input, in the\n"
    "  order given (WV3.0 unless --format wv5a). The second rebuilds GAME.fl4:\n"
    "  each input replaces the sound entry that tavrel extracts under the\n"
    "  input's file name. --best searches longer for a closer WV3.0 coding.\n";

enum class sound_format { wv3, wv5a };

struct request {
    std::string out;
    sound_format format = sound_format::wv3;
    bool format_given = false;
    std::optional<std::string> from;
    bool best = false;
    std::vector<std::string> inputs;
};

struct reporter {
    std::FILE* to;
    void operator()(const std::string& file, const std::string& what) const {
        std::fprintf(to, "tavrel-pack: %s: %s\n", file.c_str(), what.c_str());
    }
};

int usage_error(std::FILE* messages, const std::string& what) {
    std::fprintf(messages, "tavrel-pack: %s\n%s", what.c_str(), usage_text);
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

// The last component of a path.
std::string_view leaf_of(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !platform::is_path_separator(path[at - 1])) {
        --at;
    }
    return path.substr(at);
}

// The size of an open file, leaving it at its first byte.
std::optional<std::uint64_t> file_size(std::FILE* f) {
    const std::optional<std::uint64_t> end = platform::seek_to_end(f);
    return end && platform::seek_to(f, 0) ? end : std::nullopt;
}

// The whole file, when it is a regular file that can be read.
std::optional<std::vector<std::uint8_t>> read_file(const std::string& path, std::string& why) {
    if (!platform::may_be_archive(path.c_str())) {
        why = "cannot open: not a readable file";
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    const std::optional<std::uint64_t> size = f ? file_size(f.get()) : std::nullopt;
    if (!size) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    if (*size > data.max_size()) {
        why = "too large to read";
        return std::nullopt;
    }
    data.resize(static_cast<std::size_t>(*size));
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
    if (format == sound_format::wv3) {
        if (encode_wv3(s.samples.data(), s.samples.size(), s.channels, s.sample_rate, block_align,
                       best ? wv3_search::look_ahead : wv3_search::per_half, out)) {
            return true;
        }
        why = "too long for a WV3.0 sound (at most " +
              std::to_string(std::uint64_t{wv3_max_block_count} * wv3_samples_per_block /
                             s.channels) +
              " sample frames)";
        return false;
    }
    if (encode_wv5a(s.samples.data(), s.samples.size(), s.channels, s.sample_rate, out)) {
        return true;
    }
    why = "too long for a WV5A sound (at most " + std::to_string(wv5a_max_frame_count(s.channels)) +
          " sample frames)";
    return false;
}

// The temporary file beside OUT, created only when new; removed again unless
// it was put in OUT's place, also when an interrupt ends the program.
class temporary_output {
  public:
    explicit temporary_output(const std::string& out) {
        // The rename would replace even a file this user may not write.
        if (!platform::may_replace(out.c_str())) {
            why_ = "a file stands there that may not be written";
            return;
        }
        bool taken = true;
        for (unsigned n = 0; file_ == nullptr && taken; ++n) {
            name_ = out + ".tavrel-pack-" + std::to_string(n) + ".tmp";
            errno = 0;
            file_ = platform::create_temporary(name_.c_str(), out.c_str(), taken);
        }
        if (file_ == nullptr) {
            why_ = std::string("cannot create a file beside it: ") +
                   (errno != 0 ? std::strerror(errno) : "the name is too long");
        }
    }
    ~temporary_output() {
        if (file_ != nullptr) {
            std::fclose(file_);
            platform::remove_temporary(name_.c_str());
        }
    }
    temporary_output(const temporary_output&) = delete;
    temporary_output& operator=(const temporary_output&) = delete;

    std::FILE* file() const { return file_; }
    const std::string& why() const { return why_; }

    // Closes the complete file and renames it to `out`.
    bool commit(const std::string& out) {
        const bool closed = std::fclose(file_) == 0;
        const int close_error = errno;
        file_ = nullptr;
        if (!closed) {
            platform::remove_temporary(name_.c_str());
            why_ = std::string("cannot write: ") + std::strerror(close_error);
            return false;
        }
        errno = 0;
        if (!platform::rename_temporary(name_.c_str(), out.c_str())) {
            why_ = std::string("cannot replace: ") +
                   (errno != 0 ? std::strerror(errno) : "a protected file stands there");
            return false;
        }
        return true;
    }

  private:
    std::string name_;
    std::FILE* file_ = nullptr;
    std::string why_;
};

int make_new(const request& r, const reporter& report) {
    // Every name first: a bad or doubled name is found before any encoding.
    std::vector<std::string> names;
    const char* extension = r.format == sound_format::wv3 ? ".wv3" : ".wv5";
    for (const std::string& input : r.inputs) {
        const std::string_view leaf = leaf_of(input);
        const std::string stem(leaf.substr(0, std::min(leaf.rfind('.'), leaf.size())));
        const std::optional<std::string> name = cp932_spelling(stem + extension);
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

    temporary_output temp(r.out);
    if (temp.file() == nullptr) {
        report(r.out, temp.why());
        return 1;
    }
    archive_writer writer(temp.file(), new_header(), {});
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
            report(r.out, writer.failure());
            return 1;
        }
    }
    if (!writer.finish(std::vector<std::uint8_t>(fl4::footer_size, 0)) || !temp.commit(r.out)) {
        report(r.out, writer.failure().empty() ? temp.why() : writer.failure());
        return 1;
    }
    return 0;
}

// What a rebuilt entry must keep: its format and, for WV3.0, its block_align
// (0 for WV5A).
struct sound_kind {
    sound_format format;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
};

// The entry's sound, when tavrel decodes it (and so writes a file for it):
// its format and the fields a replacement keeps or is compared with.
std::optional<sound_kind> sound_of(std::FILE* game, const fl4_record& rec) {
    std::vector<std::uint8_t> bytes(rec.size);
    if (!fl4::read_at(game, rec.position, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    sound_entry entry{};
    entry.input = bytes.data();
    entry.input_size = rec.size;
    if (!decode_entry(&entry)) {
        return std::nullopt;
    }
    release_pcm(&entry);
    const std::uint8_t* h = bytes.data();
    if (std::memcmp(h, "WV5A", 4) == 0) {
        return sound_kind{sound_format::wv5a, read_u16le(h + 4), read_u32le(h + 6), 0};
    }
    return sound_kind{sound_format::wv3, read_u16le(h + 10), read_u32le(h + 14),
                      read_u16le(h + 12)};
}

std::string describe(std::uint32_t rate, std::uint16_t channels) {
    return std::to_string(rate) + " Hz " +
           (channels == 1   ? std::string("mono")
            : channels == 2 ? std::string("stereo")
                            : std::to_string(channels) + " channels");
}

int rebuild(const request& r, const reporter& report) {
    const std::string& game_path = *r.from;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> game(
        platform::may_be_archive(game_path.c_str()) ? std::fopen(game_path.c_str(), "rb") : nullptr,
        std::fclose);
    const std::optional<std::uint64_t> size = game ? file_size(game.get()) : std::nullopt;
    if (!size) {
        report(game_path, "cannot open: not a readable file");
        return 1;
    }
    fl4_layout layout;
    if (const std::string why = read_layout(game.get(), *size, layout); !why.empty()) {
        report(game_path, why);
        return 1;
    }

    // Each input replaces the last entry that tavrel decodes into a file of
    // the input's name, as tavrel leaves the later of two such files in
    // place. Names are matched as given and as spelled in code page 932.
    std::vector<std::optional<sound_kind>> kinds(layout.records.size());
    std::vector<std::optional<std::size_t>> replaced_by(layout.records.size());
    for (std::size_t i = 0; i < r.inputs.size(); ++i) {
        const std::string leaf(leaf_of(r.inputs[i]));
        const std::optional<std::string> spelled = cp932_spelling(leaf);
        std::optional<std::size_t> match;
        for (std::size_t e = layout.records.size(); e-- > 0 && !match;) {
            const std::string& name = layout.records[e].name;
            const file_name out = output_name(std::string_view(name).substr(0, name.find('\0')));
            if (out.view() != leaf && !(spelled && out.view() == *spelled)) {
                continue;
            }
            if (!kinds[e]) {
                kinds[e] = sound_of(game.get(), layout.records[e]);
            }
            if (kinds[e]) {
                match = e;
            }
        }
        if (!match) {
            report(r.inputs[i], "matches no sound entry of " + game_path);
            return 1;
        }
        if (replaced_by[*match]) {
            report(r.inputs[i], "replaces the same entry as " + r.inputs[*replaced_by[*match]]);
            return 1;
        }
        replaced_by[*match] = i;
    }

    temporary_output temp(r.out);
    if (temp.file() == nullptr) {
        report(r.out, temp.why());
        return 1;
    }
    archive_writer writer(temp.file(), layout.header, layout.before_data);
    for (std::size_t e = 0; e < layout.records.size(); ++e) {
        const fl4_record& rec = layout.records[e];
        if (!replaced_by[e]) {
            if (!writer.copy(rec.name, game.get(), rec.position, rec.size)) {
                report(r.out, writer.failure());
                return 1;
            }
            continue;
        }
        const std::string& input = r.inputs[*replaced_by[e]];
        const std::optional<wav_sound> sound = load_wav(input, report);
        if (!sound) {
            return 1;
        }
        const sound_kind& k = *kinds[e];
        if (sound->sample_rate != k.sample_rate || sound->channels != k.channels) {
            report(input, "warning: " + describe(sound->sample_rate, sound->channels) +
                              ", the entry it replaces had " + describe(k.sample_rate, k.channels));
        }
        std::vector<std::uint8_t> entry;
        std::string why;
        if (!encode(*sound, k.format, k.block_align, r.best, entry, why)) {
            report(input, why);
            return 1;
        }
        if (!writer.add(rec.name, entry.data(), entry.size())) {
            report(r.out, writer.failure());
            return 1;
        }
    }
    if (!writer.finish(layout.footer) || !temp.commit(r.out)) {
        report(r.out, writer.failure().empty() ? temp.why() : writer.failure());
        return 1;
    }
    return 0;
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
