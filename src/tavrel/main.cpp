// tavrel: writes the background music of an FL4.0 sound archive as WAV files
// into the current working directory.
#include <cstdio>
#include <optional>

#include "fl4/fl4_file.h"
#include "platform/platform.h"
#include "tavrel/tavrel.h"

namespace {

// Texts 1 to 4 and the walk; returns when whatever ended the run is printed.
void run(int argc, char** argv, const tavrel::console_out& console, bool utf8_locale) {
    using namespace tavrel;
    print_text(console, {text::banner, text::credit});
    if (argc != 2) {
        print_text(console, {text::usage});
        return;
    }
    const char* path = argv[1];
    platform::os_error error;
    const std::optional<platform::regular_file> archive = platform::open_regular_file(path, error);
    if (!archive) {
        print_text(console, {text::cannot_open_prefix, typed(path), text::cannot_open_suffix});
        return;
    }
    extract_archive(fl4::file_source(archive->stream, archive->size), path, console, utf8_locale,
                    platform::identity_of(archive->stream));
    std::fclose(archive->stream);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tavrel;
    // A file opened on a standard descriptor that the parent closed would
    // take the console's texts into it; where none can be opened, nothing
    // is written at all.
    if (!platform::open_standard_streams()) {
        return 0;
    }
    // A console that goes away (a pipe read by a program that quit) or a
    // file-size limit must not end the tool: the texts are lost, or the file
    // in hand is reported as not written, and the walk goes on.
    platform::ignore_output_signals();
    // An interrupt removes the file being written before it ends the tool.
    platform::install_interrupt_cleanup();
    const bool terminal = platform::is_terminal(stdout);
    const bool utf8_locale = platform::locale_is_utf8();
    run(argc, argv, {stdout, terminal, utf8_locale && terminal}, utf8_locale);
    // Dropped on in Explorer, the console window would close with the tool.
    if (keeps_window_open(platform::console_process_count(), terminal)) {
        print_text(stdout, {text::press_any_key});
        platform::wait_for_key();
    }
    return 0;
}
