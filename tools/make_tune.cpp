// Writes the project's synthesised tune as a 16-bit PCM WAV file: input for
// tavrel-pack, for benchmarks and for comparisons with other coders.
//
//   make_tune OUTPUT.wav SECONDS CHANNELS SAMPLE_RATE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fl4_writer.h"
#include "tune.h"
#include "wav_writer.h"

using namespace tavrel::testkit;

int main(int argc, char** argv) {
    const auto number = [](const char* s) { return std::strtod(s, nullptr); };
    if (argc != 5 || number(argv[2]) <= 0 || (number(argv[3]) != 1 && number(argv[3]) != 2) ||
        number(argv[4]) < 1 || number(argv[2]) * number(argv[4]) > 500'000'000) {
        std::fprintf(stderr, "usage: make_tune OUTPUT.wav SECONDS CHANNELS(1|2) SAMPLE_RATE\n");
        return 2;
    }
    const auto rate = static_cast<std::uint32_t>(number(argv[4]));
    const auto channels = static_cast<std::uint16_t>(number(argv[3]));
    const auto frames = static_cast<std::uint32_t>(number(argv[2]) * rate);
    if (!write_file(argv[1], wav_file(make_tune(frames, channels, rate), channels, rate))) {
        std::fprintf(stderr, "make_tune: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
