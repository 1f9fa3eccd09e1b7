/*
 * Composes the console texts and WAV bytes that tests expect, and produces the real ones to
 * compare them with. Expected messages are written as UTF-8 and turned into CP932 bytes by the
 * host's converter, while names and paths are inserted as the bytes given. Extraction runs either
 * in this process, with the console captured in a temporary stream, or in the built tool through
 * the host's run_program. The in-process way changes the working directory of the whole process
 * while it runs, so it must not overlap with other code that uses relative paths.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "fl4/fl4_file.h"
#include "platform/platform.h"
#include "sound/decode.h"
#include "tavrel/tavrel.h"

namespace tavrel::testing {

namespace fs = std::filesystem;

scratch_dir::~scratch_dir() {
    std::error_code ec;
    // A test may have taken the owner's rights from the folder, which would stop its removal.
    // Errors go to ec because a destructor must not throw.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// The old directory is recorded before the change. If dir cannot be entered the constructor throws
// with the working directory unchanged.
working_dir::working_dir(const fs::path& dir) : previous(fs::current_path()) {
    fs::current_path(dir);
}

working_dir::~working_dir() {
    std::error_code ec;
    fs::current_path(previous, ec);
}

bytes read_bytes(const fs::path& path) {
    // A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bytes wav_of(const bytes& entry_bytes) {
    sound_entry e{};
    e.input = entry_bytes.data();
    e.input_size = static_cast<std::uint32_t>(entry_bytes.size());
    if (!decode_entry(&e)) {
        return {};
    }
    bytes out(e.header.bytes.begin(), e.header.bytes.end());
    // The data chunk is 16-bit little-endian whatever the host's byte order.
    for (std::uint32_t i = 0; i < e.pcm_size / 2; ++i) {
        const auto v = static_cast<std::uint16_t>(e.pcm[i]);
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    release_pcm(&e);
    return out;
}

std::vector<std::pair<std::string, bytes>> files_in(const fs::path& dir) {
    std::vector<std::pair<std::string, bytes>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out.emplace_back(fs::relative(e.path(), dir).generic_string(), read_bytes(e.path()));
        }
    }
    // Directory order is unspecified; sorting by name makes two listings comparable. Empty folders
    // do not appear.
    std::sort(out.begin(), out.end());
    return out;
}

std::string sjis(const std::string& utf8) {
    return convert_text("CP932", "UTF-8", utf8);
}

std::string stored_name(bool windows, const std::string& sjis_name) {
    return windows ? convert_text("UTF-8", "CP932", sjis_name) : sjis_name;
}

std::string banner() {
    // The version is joined to its neighbours at compile time, so the macro has to be a string
    // literal.
    return sjis("「セリカノ」（ORVELL） BGMデータ展開ツール\n") + std::string(22, ' ') +
           "tavrel " TAVREL_VERSION "  (c) 2026 the tavrel developers, MIT License\n";
}

std::string entry_place(std::uint32_t offset, std::uint32_t size) {
    char buf[64];
    // The size is printed as signed, so 0xFFFFFFFF shows as -1, while the offset is padded to
    // eight hex digits: 0x800 gives 0x00000800. The longest result has 37 characters.
    std::snprintf(buf, sizeof buf, "  Offset=0x%08X, Size=%d", static_cast<unsigned>(offset),
                  static_cast<int>(static_cast<std::int32_t>(size)));
    return buf;
}

std::string entry_line(const std::string& name, std::uint32_t offset, std::uint32_t size) {
    return "  " + name + entry_place(offset, size);
}

std::string not_decodable() {
    return sjis(" - デコードできません.\n");
}
std::string not_written() {
    return sjis(" - 書き込めません.\n");
}

std::string count_tail(std::uint32_t count) {
    return sjis("：") + std::to_string(static_cast<std::int32_t>(count)) + " files\n";
}

std::string count_line(const std::string& path, std::uint32_t count) {
    return path + count_tail(count);
}

std::string cannot_open(const std::string& path) {
    return sjis("ファイル ") + path + sjis(" を開けません.\n");
}

std::string finished() {
    return sjis("終了しました.\n");
}

std::string walk_file(const fs::path& dir, const fs::path& archive, const std::string& shown_path) {
    platform::os_error error;
    // Opened before the working directory changes, so a relative archive path is resolved from the
    // caller's directory.
    const std::optional<platform::regular_file> in =
        platform::open_regular_file(archive.string().c_str(), error);
    if (!in) {
        throw std::runtime_error("cannot open archive");
    }
    std::FILE* console = temporary_stream();
    {
        // The block ends this object's life right after the extraction, which restores the working
        // directory before the output is read.
        working_dir here(dir);
        extract_archive(fl4::file_source(in->stream, in->size), shown_path.c_str(),
                        console_out{console});
    }
    std::fclose(in->stream);
    std::string out;
    std::rewind(console);
    for (int c; (c = std::fgetc(console)) != EOF;) {
        out.push_back(static_cast<char>(c));
    }
    std::fclose(console);
    return out;
}

std::string walk_archive(const fs::path& dir, const bytes& archive, const std::string& shown_path) {
    // The archive is stored under this fixed name whatever shown_path says, and is removed
    // afterwards so that a listing of dir shows the extracted files without it.
    const fs::path file = dir / "input.fl4";
    if (!testkit::write_file(file.string(), archive)) {
        throw std::runtime_error("cannot write archive");
    }
    std::string out = walk_file(dir, file, shown_path);
    fs::remove(file);
    return out;
}

}  // namespace tavrel::testing

namespace tavrel::testing {

tool_under_test built_tool(const std::string& exe) {
    return {native_program_path(exe), running_on_windows};
}

run_result run_tool(const tool_under_test& tool, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const child_limits& limits) {
    return run_program(tool.program, args, cwd, limits);
}

std::string console_bytes(const tool_under_test& tool, const std::string& text) {
    if (!tool.windows) {
        return text;
    }
    std::string out;
    for (char c : text) {
        // Works on single bytes, which is sound for Shift_JIS because the second byte of a
        // character is never a line feed. Text that already has CR LF would get a second CR.
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace tavrel::testing
