// Writes the project's synthesised tune as a 16-bit PCM WAV file: input for
// tavrel-pack, for benchmarks and for comparisons with other coders. A fifth
// argument adds white noise of that RMS (in 16-bit steps) as a noise floor.
//
//   make_tune OUTPUT.wav SECONDS CHANNELS SAMPLE_RATE [NOISE_FLOOR]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fl4_writer.h"
#include "tune.h"
#include "wav_writer.h"

using namespace tavrel::testkit;

int main(int argc, char** argv) {
    const auto number = [](const char* s) { return std::strtod(s, nullptr); };
    const double noise_floor = argc == 6 ? number(argv[5]) : 0;
    if ((argc != 5 && argc != 6) || number(argv[2]) <= 0 ||
        (number(argv[3]) != 1 && number(argv[3]) != 2) || number(argv[4]) < 1 ||
        number(argv[2]) * number(argv[4]) > 500'000'000 || !(noise_floor >= 0) ||
        noise_floor > 10'000) {
        std::fprintf(stderr,
                     "usage: make_tune OUTPUT.wav SECONDS CHANNELS(1|2) SAMPLE_RATE "
                     "[NOISE_FLOOR(0-10000)]\n");
        return 2;
    }
    const auto rate = static_cast<std::uint32_t>(number(argv[4]));
    const auto channels = static_cast<std::uint16_t>(number(argv[3]));
    const auto frames = static_cast<std::uint32_t>(number(argv[2]) * rate);
    return write_file_or_tell(
               "make_tune", argv[1],
               wav_file(make_tune(frames, channels, rate, noise_floor), channels, rate))
               ? 0
               : 1;
}
