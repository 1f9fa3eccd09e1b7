/*
 * Does its file work through the C runtime's 64-bit calls, because long has 32 bits on Windows and
 * plain fseek cannot pass 2 GiB. Failures come back as null, false or an empty optional.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>

#include "pack/platform.h"

namespace tavrel::pack {

std::string_view leaf_of(std::string_view path) {
    const std::size_t at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

std::FILE* create_new_file(const char* path, bool& exists) {
    const int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    exists = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* f = _fdopen(fd, "wb");
    // The file exists by now, so it is removed again; exists stays false, as the name was free.
    if (f == nullptr) {
        _close(fd);
        std::remove(path);
    }
    return f;
}

bool replace_file(const char* from, const char* to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails, so both names must share one.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

bool is_regular_file(const char* path) {
    struct _stat64 st {};
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

bool seek_to(std::FILE* f, std::uint64_t position) {
    // The limit is the largest signed 64-bit value; one more would turn negative in the cast.
    return position <= 0x7FFF'FFFF'FFFF'FFFFull &&
           _fseeki64(f, static_cast<long long>(position), SEEK_SET) == 0;
}

std::optional<std::uint64_t> file_size(std::FILE* f) {
    if (_fseeki64(f, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    const long long end = _ftelli64(f);
    if (end < 0 || _fseeki64(f, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

// A console interruption ends the process without a handler here; an
// unfinished temporary file may then remain beside the output.
void remove_on_interrupt(const char*) {}

}  // namespace tavrel::pack
