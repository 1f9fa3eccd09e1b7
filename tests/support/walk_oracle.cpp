/*
 * Predicts from an archive's bytes what the walk prints and writes, then compares. check_walk
 * steps through the directory records with one cursor in the archive and another, console_reader,
 * in the printed text. A record's line is matched first, then its ending, which depends on whether
 * its data decodes and whether its name can be created in the working directory. The files
 * expected on disk gather in a map that check_files compares with the folder at the end. The first
 * difference found is returned as a message.
 */
#include "support/walk_oracle.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "sound/bytes.h"
#include "support/expected_wav.h"
#include "support/test_support.h"

namespace tavrel::testing {

namespace fs = std::filesystem;
using testkit::bytes;

namespace {

struct texts {
    std::string not_fl4_prefix = sjis("ファイル ");
    std::string not_fl4_suffix = sjis(" は FL4.0 アーカイブではありません.\n");
    std::string no_files = sjis("アーカイブ内にファイルが見つかりません.\n");
    std::string bad_footer_prefix = sjis("フッタサイズが異常です（");
    std::string bad_footer_suffix = sjis("bytes）.\n");
    std::string cannot_decode = not_decodable();
    std::string cannot_write = not_written();
    std::string closing = finished();
};

const texts& console_texts() {
    static const texts t;
    return t;
}

// The WAV file a decodable entry gives, or nothing when decode_entry refuses
// it (a decoded file always holds at least its 44-byte header).
std::optional<bytes> decoded_file(const std::uint8_t* data, std::size_t size) {
    bytes file = wav_of(bytes(data, data + size));
    if (file.empty()) {
        return std::nullopt;
    }
    return file;
}

// A lead byte of code page 932, the system code page the Windows tests run
// in: the byte after it is the second half of one character.
bool lead_byte_932(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The components of an output name: split at '/', and on Windows at '\\'
// too, unless it is the second byte of a double-byte character.
std::vector<std::string> components(const std::string& out) {
    // Starting from one empty part, "/a.wav" gives "" and "a.wav", so an empty first part among
    // several marks an absolute path.
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        if (running_on_windows && lead_byte_932(c) && i + 1 < out.size()) {
            // Both bytes are taken at once: in 83 5C the second byte equals a backslash but
            // belongs to the character.
            parts.back() += out.substr(i++, 2);
        } else if (c == '/' || (running_on_windows && c == '\\')) {
            parts.emplace_back();
        } else {
            parts.back() += out[i];
        }
    }
    return parts;
}

// Windows creates no file whose name holds a control byte or one of <>:"|?*.
bool windows_can_create(const std::string& leaf) {
    for (std::size_t i = 0; i < leaf.size(); ++i) {
        const auto c = static_cast<unsigned char>(leaf[i]);
        if (lead_byte_932(c) && i + 1 < leaf.size()) {
            ++i;
        } else if (c < 0x20 || std::string_view("<>:\"|?*").find(leaf[i]) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// Where the walk may put an entry's file: the file name inside the working
// directory, or "" when the output name must be refused (absolute, a ".."
// component) or cannot be created in a directory without subdirectories.
std::string file_in_working_directory(const std::string& name) {
    // The last dot is sought in the whole name, folders included: "title.theme" gives "title.wav",
    // "name" gives "name.wav" and "a.b/c" gives "a.wav".
    const std::size_t dot = name.rfind('.');
    const std::string out = (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav";
    const std::vector<std::string> parts = components(out);
    if ((parts.size() > 1 && parts[0].empty()) ||
        (running_on_windows && out.size() >= 2 && out[1] == ':')) {
        return "";  // absolute, or on another drive
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "..") {
            return "";
        }
        // Empty and "." parts before the last one stay in the same folder, so "./x.ogg" passes as
        // "x.wav" while "sub/x.ogg" is refused.
        if (i + 1 < parts.size() && !parts[i].empty() && parts[i] != ".") {
            return "";  // a subdirectory, and none exists
        }
    }
    if (running_on_windows && !windows_can_create(parts.back())) {
        return "";
    }
    // The limit includes the extension: a stem of 251 bytes fits, one of 252 does not.
    return parts.back().size() > 255 ? "" : parts.back();
}

// Compares the console bytes piece by piece.
struct console_reader {
    const std::string& out;
    std::size_t pos = 0;
    // A mismatch leaves `pos` where it was, so rest() shows the text that failed to match. A match
    // moves it by the whole piece, which keeps `pos` within `out`.
    bool take(const std::string& piece) {
        if (out.compare(pos, piece.size(), piece) != 0) {
            return false;
        }
        pos += piece.size();
        return true;
    }
    std::string rest() const {
        std::string r = out.substr(pos, 80);
        for (char& c : r) {
            if (c == '\n') {
                c = '|';
            }
        }
        return "at byte " + std::to_string(pos) + " the console shows \"" + r + "\"";
    }
};

// Looks both ways: the loop over the folder finds extra or wrong files, the loop over `expected`
// finds missing ones. The keys must be names as the host lists them.
std::string check_files(const fs::path& dir, const std::map<std::string, bytes>& expected) {
    std::map<std::string, bool> seen;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string leaf = e.path().filename().string();
        const auto it = expected.find(leaf);
        if (it == expected.end()) {
            return "unexpected file \"" + leaf + "\" in the working directory";
        }
        if (!e.is_regular_file() || read_bytes(e.path()) != it->second) {
            return "file \"" + leaf + "\" does not hold its entry's WAV data";
        }
        seen[leaf] = true;
    }
    if (ec) {
        return "cannot list the working directory";
    }
    for (const auto& [leaf, data] : expected) {
        if (!seen.count(leaf)) {
            return "file \"" + leaf + "\" was not written";
        }
    }
    return "";
}

}  // namespace

std::string check_walk(const bytes& archive, const std::string& path, const std::string& out,
                       const fs::path& dir) {
    const texts& t = console_texts();
    console_reader console{out};
    std::map<std::string, bytes> files;
    // For runs that end at the header: the output must be this text alone, and as `files` is still
    // empty, the folder must be empty too.
    const auto whole = [&](const std::string& text) -> std::string {
        if (out != text) {
            return "expected a header text; " + console.rest();
        }
        return check_files(dir, files);
    };

    const std::uint64_t size = archive.size();
    // Six bytes are compared, so the zero after "FL4.0" counts. The size test comes first and also
    // covers the header reads below, which end before byte 22.
    if (size < 28 || std::memcmp(archive.data(), "FL4.0", 6) != 0) {
        return whole(t.not_fl4_prefix + path + t.not_fl4_suffix);
    }
    const std::uint16_t data_base = read_u16le(&archive[8]);
    const std::uint32_t footer_size = read_u32le(&archive[10]);
    const std::uint32_t footer_offset = read_u32le(&archive[14]);
    const std::uint32_t file_count = read_u32le(&archive[18]);
    if (file_count == 0) {
        return whole(t.no_files);
    }
    if (footer_size < 3072) {
        return whole(t.bad_footer_prefix + std::to_string(static_cast<std::int32_t>(footer_size)) +
                     t.bad_footer_suffix);
    }
    if (!console.take(count_line(path, file_count))) {
        return "expected the count line; " + console.rest();
    }

    // Held in 64 bits, because a footer offset near 0xFFFFFFFF plus 3072 would wrap in 32.
    std::uint64_t cursor = std::uint64_t{footer_offset} + 3072;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        // A record is a 4-byte offset, a 4-byte size, a name length byte and the name. The first
        // test must pass before the length at `cursor + 8` is read; with a cursor of 100 and a
        // length of 5, the archive needs 114 bytes.
        if (cursor + 9 > size || cursor + 9 + archive[cursor + 8] > size) {
            break;  // a record not wholly inside the archive ends the walk
        }
        const std::uint8_t* record = &archive[cursor];
        const std::uint32_t offset = read_u32le(record);
        const std::uint32_t entry_size = read_u32le(record + 4);
        std::string name(reinterpret_cast<const char*>(record + 9), record[8]);
        // The name ends at its first zero byte, but the cursor still moves past the full stored
        // length.
        name = name.substr(0, name.find('\0'));
        cursor += 9 + record[8];

        const std::string what = "entry " + std::to_string(i) + ": ";
        if (!console.take(entry_line(name, offset, entry_size))) {
            return what + "expected its line; " + console.rest();
        }
        const std::uint64_t start = std::uint64_t{offset} + data_base;
        std::optional<bytes> file;
        // `start <= size` comes first, as `size - start` would otherwise wrap. With a size of 100
        // and a start of 90, 10 bytes are accepted and 11 are not.
        if (start <= size && entry_size <= size - start) {
            file = decoded_file(archive.data() + start, entry_size);
        }
        // Decoding is judged before the name, so an entry that fails both must show the decode
        // text.
        if (!file) {
            if (!console.take(t.cannot_decode)) {
                return what + "expected \" - デコードできません.\"; " + console.rest();
            }
            continue;
        }
        const std::string leaf = file_in_working_directory(name);
        if (leaf.empty()) {
            if (!console.take(t.cannot_write)) {
                return what + "expected \" - 書き込めません.\"; " + console.rest();
            }
            continue;
        }
        if (!console.take("\n")) {
            return what + "expected the line end of a written file; " + console.rest();
        }
        files[host_file_name(leaf)] = std::move(*file);
    }
    if (!console.take(t.closing) || console.pos != out.size()) {
        return "expected the closing text at the end; " + console.rest();
    }
    return check_files(dir, files);
}

void empty_directory(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        fs::remove_all(e.path(), ec);
    }
}

}  // namespace tavrel::testing
