// The POSIX side of the test support: mkdtemp, iconv, starting and waiting for children.
#include <errno.h>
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
    // mkdtemp fills in the X's inside the buffer it is given, so the template is a modifiable
    // string and path is taken from it only after the call.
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
    // The folder holds the input file until the program has ended; it goes on return, when the
    // output is already in r.
    const scratch_dir dir;
    const fs::path in = dir.path / "text";
    if (!testkit::write_file(in.string(), bytes(text.begin(), text.end()))) {
        throw std::runtime_error("cannot write text to convert");
    }
    // With the default limits the program runs under LC_ALL=C. A program that could not be started
    // ends with 127 and so reaches the same exception as text it refuses.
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
    // iconv_open reports failure as -1 cast to the descriptor type, not as a null pointer.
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
    // iconv has counted ol down by the bytes it wrote, so the rest is unused. Five ASCII bytes get
    // a 26-byte buffer, leave ol at 21 and give a string of 5.
    out.resize(out.size() - ol);
    return out;
}

std::string host_file_name(const std::string& name) {
    return name;
}

// Asks the C library alone, without the fallback that convert_text has, because the answer is
// about what a program using that library can convert.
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
        // pwrite takes an absolute position, so pieces may come in any order and the gaps past the
        // old end become holes. Four bytes at position 1000000 into an empty file make it 1000004
        // bytes long.
        const ssize_t n = pwrite(fd, p.data.data(), p.data.size(), static_cast<off_t>(p.position));
        if (n != static_cast<ssize_t>(p.data.size())) {
            close(fd);
            throw std::runtime_error("cannot write sparse file");
        }
    }
    close(fd);
}

namespace {

// This process's environment with LC_ALL set to `locale` (kept as it is when
// `locale` is empty), built before a fork so that the child only has to pass
// it on.
struct child_environment {
    std::vector<std::string> storage;
    std::vector<char*> envp;
    explicit child_environment(const std::string& locale) {
        if (!locale.empty()) {
            storage.push_back("LC_ALL=" + locale);
        }
        for (char** e = environ; *e != nullptr; ++e) {
            // The inherited LC_ALL is dropped when a new one was stored above, so the child does
            // not see two. The comparison includes the equals sign, so a longer name with the same
            // beginning is kept.
            if (locale.empty() || std::string_view(*e).substr(0, 7) != "LC_ALL=") {
                storage.emplace_back(*e);
            }
        }
        // Pointers are taken in a second pass, once storage has stopped growing: a reallocation
        // would move the strings, and short ones keep their characters inside the object.
        for (std::string& e : storage) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

void set_limit(int resource, std::uint64_t value) {
    // Soft and hard limit get the same value, so an unprivileged child cannot raise its limit
    // again.
    rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
    setrlimit(resource, &r);
}

// Fills in one of the two fields and leaves the other at its default: exit status 3 gives
// exit_code 3 and signal 0, a child ended by SIGKILL gives exit_code -1 and signal 9.
child_end end_of(int status) {
    child_end end;
    if (WIFEXITED(status)) {
        end.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        end.signal = WTERMSIG(status);
    }
    return end;
}

// Reads both descriptors to their ends, at the same time so that neither
// pipe fills while the other is read; closes them.
void read_both(int out_fd, std::string& out, int err_fd, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe may report POLLHUP without POLLIN, so that has to lead to a read as
            // well. Bytes still buffered come out first; the read that returns 0 then marks the
            // end.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                char buf[65536];
                const ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fds[i].fd);
                    // poll skips a negative descriptor, so the finished stream stays in the array
                    // at its index while the other is read on.
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    // Leaves nothing to do after a normal end; after a failed poll it closes what is still open.
    for (const pollfd& p : fds) {
        if (p.fd >= 0) {
            close(p.fd);
        }
    }
}

}  // namespace

// Everything that allocates, the argument array and the environment, is built before the fork,
// since the child may not use the heap. Both live in the parent's frame and the child works on its
// own copy of it.
pid_t spawn_child(const std::vector<std::string>& args, const child_setup& setup) {
    std::vector<std::string> argv_storage = args;
    std::vector<char*> argv;
    for (std::string& a : argv_storage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const child_environment env(setup.limits.locale);
    const child_limits& limits = setup.limits;

    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The parent does not learn here whether the program started. A failed set-up or exec shows
    // later as exit status 127, or 126 when the change of user failed.
    if (pid != 0) {
        return pid;
    }
    // Only async-signal-safe calls between fork and exec.
    if (chdir(setup.cwd.c_str()) != 0) {
        // _exit skips the exit handlers and the flushing of stdio buffers, which are copies of the
        // parent's and would otherwise be written twice.
        _exit(127);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) {
        _exit(127);
    }
    const int streams[3] = {setup.std_in, setup.std_out, setup.std_err};
    for (int i = 0; i < 3; ++i) {
        // dup2 onto a different number gives a descriptor without close-on-exec, which is how pipe
        // ends opened with O_CLOEXEC reach the program. With streams {-1, 7, 9}, descriptor 0
        // becomes /dev/null, 1 the old 7 and 2 the old 9.
        dup2(streams[i] >= 0 ? streams[i] : null, i);
    }
    // Only 0, 1 and 2 stay open, so that a limit on open files counts the tool's own.
    for (const int fd : {null, streams[0], streams[1], streams[2]}) {
        // The test passes over -1 and the standard numbers just set up. If two streams share a
        // descriptor, the second close merely fails.
        if (fd > 2) {
            close(fd);
        }
    }
    // Comes after the streams are in place, or dup2 would open these numbers again.
    for (const int fd : limits.closed) {
        close(fd);
    }
    // Handlers are reset by exec but an ignored signal stays ignored, so what this process ignores
    // has to be put back to the default here.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        signal(sig, sig == setup.ignored_signal ? SIG_IGN : SIG_DFL);
    }
    // Set after the dup2 calls, which fail for a target number at or above the limit.
    if (limits.open_files) {
        set_limit(RLIMIT_NOFILE, *limits.open_files);
    }
    if (limits.address_space) {
        set_limit(RLIMIT_AS, *limits.address_space);
    }
    if (limits.file_size) {
        // Has to follow the loop above, which puts SIGXFSZ back to its default action.
        if (!setup.file_size_signal) {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        }
        set_limit(RLIMIT_FSIZE, *limits.file_size);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. Clearing the supplementary groups keeps root's memberships from granting access that
    // the other user would not have.
    if (limits.user &&
        (setgroups(0, nullptr) != 0 || setgid(*limits.user) != 0 || setuid(*limits.user) != 0)) {
        _exit(126);
    }
    // execve does not search PATH, and a relative argv[0] is resolved in the new working
    // directory. It returns only on failure.
    execve(argv[0], argv.data(), env.envp.data());
    _exit(127);
}

child_end wait_child(pid_t pid) {
    int status = 0;
    // A signal that interrupts the wait is no failure. Other errors throw, such as ECHILD for a
    // child that was already waited for.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return end_of(status);
}

std::optional<child_end> poll_child(pid_t pid) {
    int status = 0;
    // waitpid gives 0 while the child runs and -1 on an error; both come back as nothing. Once a
    // value is returned the child has been reaped, so wait_child must not follow for the same pid.
    if (waitpid(pid, &status, WNOHANG) != pid) {
        return std::nullopt;
    }
    return end_of(status);
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const fs::path& cwd, const child_limits& limits) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe descriptors out of the started program, which gets
    // just the copies spawn_child makes.
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    child_setup setup;
    setup.cwd = cwd;
    setup.std_out = out_pipe[1];
    setup.std_err = err_pipe[1];
    setup.limits = limits;
    pid_t pid = -1;
    try {
        pid = spawn_child(argv, setup);
    } catch (...) {
        for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        throw;
    }
    // The child must hold the last write ends. With these still open here, read_both would wait
    // forever for the end of the streams.
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    // Reading comes before waiting: a child that fills a pipe blocks until someone reads it, and
    // would then not end.
    read_both(out_pipe[0], result.out, err_pipe[0], result.err);
    const child_end end = wait_child(pid);
    result.exit_code = end.exit_code;
    result.signal = end.signal;
    return result;
}

namespace {

// The first folder from `dir` up to the root that users other than its owner
// and group may not pass through; empty when there is none.
std::string closed_folder_above(const fs::path& dir) {
    // Checks dir itself, then its parents. For /tmp/x that is /tmp/x, /tmp and /. A folder that
    // cannot be examined counts as closed.
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return p.string();
        }
        // The parent of the root is the root again, so the loop needs this stop for absolute
        // paths; a relative one runs out into an empty path.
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

// Opens up the folder, copies the binary and, for a script, writes a changed copy beside it. path
// is set as the last step, so it stays empty on each early return, where failure gives the reason.
reachable_program::reachable_program(const std::string& program, const std::string& binary) {
    std::error_code ec;
    // mkdtemp makes the folder for its owner alone, so it has to be opened before the check of the
    // folders above it.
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
    // The search is for the exact text of `binary`, and the first occurrence is the one replaced,
    // so the script has to spell the path just as the caller does.
    const std::size_t at = text.find(binary);
    if (at == std::string::npos) {
        failure = program + " does not name " + binary;
        return;
    }
    text.replace(at, binary.size(), binary_copy.string());
    // The suffix keeps the script from overwriting the binary's copy when both have the same file
    // name.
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
    // The master end stays in this process only.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    child_setup setup;
    setup.cwd = cwd;
    // Standard input and standard error keep their default of -1, so they are /dev/null and just
    // standard output is a terminal.
    setup.std_out = slave;
    setup.limits.locale = locale;
    pid_t pid = -1;
    try {
        pid = spawn_child(argv, setup);
    } catch (...) {
        close(master);
        close(slave);
        throw;
    }
    // While this process held the slave end, reading the master would not end after the program
    // has gone.
    close(slave);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
        out.append(buf, static_cast<std::size_t>(n));  // EIO once the program has gone
    }
    close(master);
    const child_end end = wait_child(pid);
    // A program ended by a signal has exit_code -1, so it is caught here too.
    if (end.exit_code != 0) {
        throw std::runtime_error(program + " did not end normally");
    }
    return out;
}

}  // namespace tavrel::testing
