/*
 * Builds the console texts that tests expect and runs the tool whose output they are compared
 * with. The texts start as readable UTF-8 and go through sjis; entry_line and count_line join a
 * name or path to a tail that can also be used alone. console_bytes then fits a finished text to
 * the platform of a tool_under_test. scratch_dir and working_dir undo their changes in their
 * destructors, so their scope decides how long a test's folder or working directory lasts.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tavrel::testing {

namespace fs = std::filesystem;

scratch_dir::~scratch_dir() {
    std::error_code ec;
    // A folder whose owner permissions a test took away could not be listed or emptied, so they
    // are added back before the removal. The error codes keep the destructor from throwing.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

// The old directory is read before the switch; a `dir` that cannot be entered throws and leaves
// the working directory as it was.
working_dir::working_dir(const fs::path& dir) : previous(fs::current_path()) {
    fs::current_path(dir);
}

working_dir::~working_dir() {
    std::error_code ec;
    fs::current_path(previous, ec);
}

bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, bytes>> files_in(const fs::path& dir) {
    std::vector<std::pair<std::string, bytes>> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out.emplace_back(fs::relative(e.path(), dir).generic_string(), read_bytes(e.path()));
        }
    }
    // Directory iteration has no specified order, so sorting by path makes two results comparable.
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
    return sjis("「セリカノ」（ORVELL） BGMデータ展開ツール\n") + std::string(22, ' ') +
           "tavrel " TAVREL_VERSION "  (c) 2026 the tavrel developers, MIT License\n";
}

std::string entry_place(std::uint32_t offset, std::uint32_t size) {
    char buf[64];
    // The size prints as a signed number: 0xFFFFFFFF shows as -1.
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
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace tavrel::testing
