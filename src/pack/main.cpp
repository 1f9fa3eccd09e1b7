// tavrel-pack: puts WAV files into an FL4.0 archive that tavrel and the game
// read, as a new archive or as a rebuilt copy of a game's archive.
#include <cstdio>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    // First of all: an archive opened on a standard descriptor that the
    // parent closed would take the messages into it.
    if (!tavrel::platform::open_standard_streams()) {
        return 1;
    }
    // A file-size limit makes a write fail (and be reported) instead of
    // ending the program; an interrupt removes the unfinished archive.
    tavrel::platform::ignore_output_signals();
    tavrel::platform::install_interrupt_cleanup();
    return tavrel::pack::run_pack(std::vector<std::string>(argv + 1, argv + argc), stderr);
}
