// The POSIX side of the test support: mkdtemp, iconv, fork and exec.
#include <fcntl.h>
#include <grp.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "support/test_support.h"

namespace tavrel::testing {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
    std::string tmpl = (fs::temp_directory_path() / "tavrel-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path = tmpl;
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

}  // namespace

std::string convert_text(const char* to, const char* from, const std::string& text) {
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

std::string host_file_name(const std::string& name) {
    return name;
}

bool c_library_converts_cp932() {
    const iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(cd);
    return true;
}

std::FILE* temporary_stream() {
    return std::tmpfile();
}

std::string native_program_path(const std::string& built_path) {
    return built_path;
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

// This process's environment with LC_ALL set to `locale`, built before a
// fork so that the child only has to pass it on.
struct child_environment {
    std::vector<std::string> storage;
    std::vector<char*> envp;
    explicit child_environment(const std::string& locale) : storage{"LC_ALL=" + locale} {
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).substr(0, 7) != "LC_ALL=") {
                storage.emplace_back(*e);
            }
        }
        for (std::string& e : storage) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

void set_limit(int resource, std::uint64_t value) {
    rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    setrlimit(resource, &r);
}

}  // namespace

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    return argv;
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const child_limits& limits) {
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_storage);
    // The child's environment: this one, with LC_ALL set to the locale asked for.
    child_environment env(limits.locale);
    char** const envp = env.envp.data();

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
        // Only 0, 1 and 2 stay open, so that a limit on open files counts the tool's own.
        for (const int fd : {null_in, out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            if (fd > 2) {
                close(fd);
            }
        }
        if (limits.open_files) {
            set_limit(RLIMIT_NOFILE, *limits.open_files);
        }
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
        execve(argv[0], argv.data(), envp);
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

namespace {

// The first folder from `dir` up to the root that users other than its owner
// and group may not pass through; empty when there is none.
std::string closed_folder_above(const fs::path& dir) {
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return p.string();
        }
        if (p == p.root_path()) {
            break;
        }
    }
    return "";
}

bool copy_executable(const fs::path& from, const fs::path& to, std::string& failure) {
    std::error_code ec;
    fs::copy_file(from, to, ec);
    if (!ec) {
        fs::permissions(to, fs::perms(0755), ec);
    }
    if (ec) {
        failure = "cannot copy " + from.string() + ": " + ec.message();
    }
    return !ec;
}

}  // namespace

reachable_program::reachable_program(const std::string& program, const std::string& binary) {
    std::error_code ec;
    fs::permissions(dir.path, fs::perms(0755), ec);
    const std::string closed = closed_folder_above(dir.path);
    if (ec || !closed.empty()) {
        failure = "no folder that every user may enter for the program (" +
                  (closed.empty() ? dir.path.string() : closed) + ")";
        return;
    }
    const fs::path binary_copy = dir.path / fs::path(binary).filename();
    if (!copy_executable(binary, binary_copy, failure)) {
        return;
    }
    if (program == binary) {
        path = binary_copy.string();
        return;
    }
    // The script names the binary by its path in the build tree.
    const bytes script = read_bytes(program);
    std::string text(script.begin(), script.end());
    const std::size_t at = text.find(binary);
    if (at == std::string::npos) {
        failure = program + " does not name " + binary;
        return;
    }
    text.replace(at, binary.size(), binary_copy.string());
    const fs::path script_copy = dir.path / (fs::path(program).filename().string() + ".copy");
    if (!testkit::write_file(script_copy.string(), bytes(text.begin(), text.end()))) {
        failure = "cannot write " + script_copy.string();
        return;
    }
    fs::permissions(script_copy, fs::perms(0755), ec);
    if (ec) {
        failure = "cannot make " + script_copy.string() + " executable";
        return;
    }
    path = script_copy.string();
}

std::string run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& cwd, const std::string& locale) {
    int master = -1;
    int slave = -1;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        throw std::runtime_error("openpty failed");
    }
    std::vector<std::string> argv_storage{program};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv = argv_of(argv_storage);
    child_environment env(locale);

    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        if (null < 0 || chdir(cwd.c_str()) != 0) {
            _exit(127);
        }
        dup2(null, 0);
        dup2(slave, 1);
        dup2(null, 2);
        close(master);
        close(slave);
        execve(argv[0], argv.data(), env.envp.data());
        _exit(127);
    }
    close(slave);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));  // EIO once the program has gone
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " did not end normally");
    }
    return out;
}

}  // namespace tavrel::testing
