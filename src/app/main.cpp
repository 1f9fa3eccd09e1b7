// tavrel: writes the background music of an FL4.0 sound archive as WAV files
// into the current working directory.
#include <cstdio>
#include <optional>

#include "app/console.h"
#include "app/console_texts.h"
#include "app/extract.h"
#include "app/platform.h"

int main(int argc, char** argv) {
    using namespace tavrel;
    // A console that goes away (a pipe read by a program that quit) or a
    // file-size limit must not end the tool: the texts are lost, or the file
    // in hand is reported as not written, and the walk goes on.
    platform::ignore_output_signals();
    // An interrupt removes the file being written before it ends the tool.
    platform::install_interrupt_cleanup();
    print_text(stdout, {text::banner, text::credit});
    if (argc != 2) {
        print_text(stdout, {text::usage});
        return 0;
    }
    const char* path = argv[1];
    const std::optional<archive_file> archive = open_archive(path);
    if (!archive) {
        print_text(stdout, {text::cannot_open_prefix, path, text::cannot_open_suffix});
        return 0;
    }
    extract_archive(*archive, path);
    std::fclose(archive->stream);
    return 0;
}
