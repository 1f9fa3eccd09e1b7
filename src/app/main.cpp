// tavrel: writes the background music of an FL4.0 sound archive as WAV files
// into the current working directory.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "app/console.h"
#include "app/console_texts.h"
#include "app/extract.h"

namespace {

// Only a regular file (or a link to one) can be an archive: opening a FIFO for
// reading waits for a writer forever, and a device such as /dev/null reads as
// an empty or an endless file. On Windows converting the narrow path could
// fail, so there the open and the seek check in archive_size decide alone.
bool may_be_archive([[maybe_unused]] const char* path) {
#ifdef _WIN32
    return true;
#else
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrel;
    // A console that goes away (a pipe read by a program that quit) or a
    // file-size limit must not end the tool: the texts are lost, or the file
    // in hand is reported as not written, and the walk goes on.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    print_text(stdout, {text::banner, text::credit});
    if (argc != 2) {
        print_text(stdout, {text::usage});
        return 0;
    }
    const char* path = argv[1];
    std::FILE* archive = may_be_archive(path) ? std::fopen(path, "rb") : nullptr;
    if (archive != nullptr && !archive_size(archive)) {
        std::fclose(archive);  // a directory, a pipe, or unreadable
        archive = nullptr;
    }
    if (archive == nullptr) {
        print_text(stdout, {text::cannot_open_prefix, path, text::cannot_open_suffix});
        return 0;
    }
    extract_archive(archive, path);
    std::fclose(archive);
    return 0;
}
