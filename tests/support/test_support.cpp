#include "support/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/extract.h"
#include "sound/decode.h"

namespace tavrel::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tavrel-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = tmpl;
}

scratch_dir::~scratch_dir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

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
            out.emplace_back(fs::relative(e.path(), dir).string(), read_bytes(e.path()));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

namespace {

// A C library built for another machine and run under an emulator may come
// without its converter modules; the build host's iconv program then does it.
std::string convert_by_program(const char* to, const char* from, const std::string& text) {
    const scratch_dir dir;
    const fs::path in = dir.path / "text";
    if (!testkit::write_file(in.string(), bytes(text.begin(), text.end()))) {
        throw std::runtime_error("cannot write text to convert");
    }
    const run_result r =
        run_program("/usr/bin/iconv", {"-f", from, "-t", to, in.string()}, dir.path);
    if (r.exit_code != 0) {
        throw std::runtime_error("text not representable");
    }
    return r.out;
}

std::string convert(const char* to, const char* from, const std::string& text) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return convert_by_program(to, from, text);
    }
    std::string in = text;
    std::string out(in.size() * 2 + 16, '\0');
    char* ip = in.data();
    char* op = out.data();
    std::size_t il = in.size();
    std::size_t ol = out.size();
    const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1)) {
        throw std::runtime_error("text not representable");
    }
    out.resize(out.size() - ol);
    return out;
}

}  // namespace

std::string sjis(const std::string& utf8) {
    return convert("CP932", "UTF-8", utf8);
}

std::string stored_name(bool windows, const std::string& sjis_name) {
    return windows ? convert("UTF-8", "CP932", sjis_name) : sjis_name;
}

std::string banner() {
    return sjis("「セリカノ」（ORVELL） BGMデータ展開ツール\n") + std::string(22, ' ') +
           "tavrel 0.1.0  (c) 2026 the tavrel developers, MIT License\n";
}

std::string entry_line(const std::string& name, std::uint32_t offset, std::uint32_t size) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "  Offset=0x%08X, Size=%d", static_cast<unsigned>(offset),
                  static_cast<int>(static_cast<std::int32_t>(size)));
    return "  " + name + buf;
}

std::string not_decodable() {
    return sjis(" - デコードできません.\n");
}
std::string not_written() {
    return sjis(" - 書き込めません.\n");
}

std::string count_line(const std::string& path, std::uint32_t count) {
    return path + sjis("：") + std::to_string(static_cast<std::int32_t>(count)) + " files\n";
}

std::string finished() {
    return sjis("終了しました.\n");
}

std::string walk_file(const fs::path& dir, const fs::path& archive, const std::string& shown_path) {
    const std::optional<archive_file> in = open_archive(archive.c_str());
    if (!in) {
        throw std::runtime_error("cannot open archive");
    }
    std::FILE* console = std::tmpfile();
    {
        working_dir here(dir);
        extract_archive(*in, shown_path.c_str(), console);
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
    const fs::path file = dir / "input.fl4";
    if (!testkit::write_file(file.string(), archive)) {
        throw std::runtime_error("cannot write archive");
    }
    std::string out = walk_file(dir, file, shown_path);
    fs::remove(file);
    return out;
}

void write_sparse(const fs::path& path, const std::vector<file_piece>& pieces) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot create sparse file");
    }
    for (const file_piece& p : pieces) {
        const ssize_t n = pwrite(fd, p.data.data(), p.data.size(), static_cast<off_t>(p.position));
        if (n != static_cast<ssize_t>(p.data.size())) {
            close(fd);
            throw std::runtime_error("cannot write sparse file");
        }
    }
    close(fd);
}

namespace {

void set_limit(int resource, std::uint64_t value) {
    rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    setrlimit(resource, &r);
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const child_limits& limits) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (limits.address_space) {
            set_limit(RLIMIT_AS, *limits.address_space);
        }
        if (limits.file_size) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            set_limit(RLIMIT_FSIZE, *limits.file_size);
        }
        if (limits.user && (setgroups(0, nullptr) != 0 || setgid(*limits.user) != 0 ||
                            setuid(*limits.user) != 0)) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buf[65536];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace tavrel::testing

namespace tavrel::testing {

tool_under_test tool_from_environment(const std::string& native_exe) {
    const char* exe = std::getenv("TAVREL_WINE_EXE");
    if (exe == nullptr || *exe == '\0') {
        return {native_exe, {}, false};
    }
    const char* wine = std::getenv("TAVREL_WINE");
    return {wine != nullptr && *wine != '\0' ? wine : "/usr/lib/wine/wine64", {exe}, true};
}

run_result run_tool(const tool_under_test& tool, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const child_limits& limits) {
    std::vector<std::string> all = tool.leading_args;
    all.insert(all.end(), args.begin(), args.end());
    return run_program(tool.program, all, cwd, limits);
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
