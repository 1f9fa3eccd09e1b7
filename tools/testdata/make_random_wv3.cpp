// Writes an FL4.0 archive of WV3.0 sounds made of random valid blocks (every
// filter and shift equally likely, any codes): the input on which make
// bench-e2e times the decoders against a plain loop, since random codes give
// no branch predictor any pattern to learn.
//
//   make_random_wv3 OUTPUT.fl4 CHANNELS ENTRIES SAMPLE_BYTES [SEED]
//
// Each entry decodes to SAMPLE_BYTES bytes of samples (rounded up to whole
// 280-byte blocks) and is named partNN.wv3.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "fl4_writer.h"
#include "sound/wv3_encoder.h"

using namespace tavrel::testkit;

int main(int argc, char** argv) {
    const auto number = [](const char* s) { return std::strtoull(s, nullptr, 10); };
    if ((argc != 5 && argc != 6) || (number(argv[2]) != 1 && number(argv[2]) != 2) ||
        number(argv[3]) < 1 || number(argv[3]) > 99 || number(argv[4]) > 1'000'000'000) {
        std::fprintf(stderr,
                     "usage: make_random_wv3 OUTPUT.fl4 CHANNELS(1|2) ENTRIES(1-99) "
                     "SAMPLE_BYTES(at most 10^9) [SEED]\n");
        return 2;
    }
    const auto channels = static_cast<std::uint16_t>(number(argv[2]));
    const auto entries = static_cast<unsigned>(number(argv[3]));
    constexpr std::size_t bytes_per_block = 2 * tavrel::wv3_samples_per_block;
    const std::size_t blocks = (number(argv[4]) + bytes_per_block - 1) / bytes_per_block;
    std::mt19937_64 random(argc == 6 ? number(argv[5]) : 1);

    std::vector<fl4_file> files;
    for (unsigned e = 0; e < entries; ++e) {
        const auto header =
            tavrel::wv3_header(channels, static_cast<std::uint16_t>(2 * channels), 44100,
                               tavrel::wv3_header_size, static_cast<std::uint32_t>(blocks));
        bytes data(header.begin(), header.end());
        data.resize(header.size() + tavrel::wv3_block_size * blocks);
        for (std::size_t i = header.size(); i < data.size(); i += 8) {
            const std::uint64_t r = random();
            for (std::size_t k = 0; k < 8 && i + k < data.size(); ++k) {
                data[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
            }
        }
        // Filter indices 0 to 7: the control bytes' top bit clear.
        for (std::size_t b = 0; b < blocks; ++b) {
            data[header.size() + tavrel::wv3_block_size * b] &= 0x7F;
            data[header.size() + tavrel::wv3_block_size * b + 1] &= 0x7F;
        }
        char name[32];
        std::snprintf(name, sizeof name, "part%02u.wv3", e + 1);
        files.push_back({name, std::move(data)});
    }
    return write_file_or_tell("make_random_wv3", argv[1], make_fl4(files)) ? 0 : 1;
}
