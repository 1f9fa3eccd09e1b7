// tavrel: writes the background music of an FL4.0 sound archive as WAV files
// into the current working directory.
#include <cstdio>
#include <string_view>

#include "app/console.h"
#include "app/console_texts.h"
#include "app/extract.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    print_text(stdout, {text::banner, text::credit});
    if (argc != 2) {
        print_text(stdout, {text::usage});
        return 0;
    }
    const char* path = argv[1];
    std::FILE* archive = std::fopen(path, "rb");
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
