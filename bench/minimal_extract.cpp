// The least a program can do to turn an FL4.0 archive into WAV files, as a
// yardstick for tavrel's whole-archive speed:
//   minimal_extract ARCHIVE
// For every entry, in directory order: malloc the input, fread it, decode it
// with the tool's own decoders (which malloc the samples), fopen a new file in
// the working directory, fwrite the 44-byte header and the samples, fclose,
// free both. Nothing else: no console texts, no name conversion, no temporary
// file, no check beyond what keeps reads inside their buffers. The directory
// is read once, whole. Exits 1 when the archive cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sound/decode.h"

namespace {

// Its own copy of the archive layout, so that it shares only the decoders.
constexpr std::size_t header_bytes = 28;
constexpr std::size_t footer_bytes = 3072;
constexpr std::size_t record_head_bytes = 9;

std::uint32_t u32(const unsigned char* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
        return 2;
    }
    std::FILE* archive = std::fopen(argv[1], "rb");
    unsigned char head[header_bytes];
    if (archive == nullptr || std::fread(head, 1, sizeof head, archive) != sizeof head ||
        std::fseek(archive, 0, SEEK_END) != 0) {
        return 1;
    }
    const long archive_size = std::ftell(archive);
    const long directory_at = static_cast<long>(u32(head + 14) + footer_bytes);
    if (archive_size < directory_at || std::fseek(archive, directory_at, SEEK_SET) != 0) {
        return 1;
    }
    const auto directory_size = static_cast<std::size_t>(archive_size - directory_at);
    auto* directory = static_cast<unsigned char*>(std::malloc(directory_size + 1));
    if (directory == nullptr ||
        std::fread(directory, 1, directory_size, archive) != directory_size) {
        return 1;
    }
    const std::uint32_t data_base = head[8] | unsigned{head[9]} << 8;
    const std::uint32_t file_count = u32(head + 18);

    std::size_t at = 0;
    for (std::uint32_t i = 0; i < file_count; ++i) {
        if (directory_size - at < record_head_bytes ||
            directory_size - at - record_head_bytes < directory[at + 8]) {
            break;
        }
        const std::uint32_t offset = u32(directory + at);
        const std::uint32_t size = u32(directory + at + 4);
        const std::size_t name_length = directory[at + 8];
        // The name with ".wav" in place of its extension.
        char name[256 + 4];
        std::memcpy(name, directory + at + record_head_bytes, name_length);
        name[name_length] = '\0';
        at += record_head_bytes + name_length;
        if (char* dot = std::strrchr(name, '.')) {
            *dot = '\0';
        }
        std::strcat(name, ".wav");

        auto* input = static_cast<std::uint8_t*>(std::malloc(size));
        if (input == nullptr || std::fseek(archive, long{offset} + data_base, SEEK_SET) != 0 ||
            std::fread(input, 1, size, archive) != size) {
            std::free(input);
            continue;
        }
        tavrel::sound_entry entry{};
        entry.input = input;
        entry.input_size = size;
        const bool decoded =
            size >= 4 && (std::memcmp(input, "WV5A", 4) == 0 ? tavrel::decode_wv5a(&entry)
                                                             : tavrel::decode_wv3(&entry));
        if (decoded) {
            if (std::FILE* out = std::fopen(name, "wb")) {
                std::fwrite(entry.header.bytes.data(), 1, entry.header.bytes.size(), out);
                std::fwrite(entry.pcm, 1, entry.pcm_size, out);
                std::fclose(out);
            }
            // The decoders obtain the samples from malloc (allocate_pcm).
            std::free(entry.pcm);
        }
        std::free(input);
    }
    std::free(directory);
    std::fclose(archive);
    return 0;
}
