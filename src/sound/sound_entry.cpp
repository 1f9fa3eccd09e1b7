#include "sound/sound_entry.h"

#include <bit>
#include <cstdlib>

#include "platform/platform.h"
#include "sound/bytes.h"

namespace tavrel {

namespace {

// A 64 MB buffer in huge pages takes a few dozen page faults instead of
// 15,626. Below 32 MiB malloc serves buffers again from memory that an
// earlier entry gave back, with no faults at all, and aligning them there
// would only fragment its heap.
constexpr std::size_t huge_pages_from = std::size_t{32} << 20;

}  // namespace

void* allocate_buffer(std::size_t size) {
    if (size >= huge_pages_from) {
        return platform::allocate_huge_pages(size);
    }
    // malloc(0) may give null, which would read as a refusal.
    return std::malloc(size == 0 ? 1 : size);
}

void release_buffer(void* buffer) {
    std::free(buffer);
}

std::int16_t* allocate_pcm(std::uint32_t size_bytes) {
    return static_cast<std::int16_t*>(allocate_buffer(size_bytes));
}

void release_pcm(sound_entry* entry) {
    release_buffer(entry->pcm);
    entry->pcm = nullptr;
    entry->pcm_size = 0;
}

void pcm_to_little_endian(std::int16_t* pcm, std::uint32_t size_bytes) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(pcm);
        for (std::uint32_t i = 0; i + 1 < size_bytes; i += 2) {
            write_u16le(bytes + i, static_cast<std::uint16_t>(pcm[i / 2]));
        }
    }
}

void fill_wav_header(sound_entry* entry, std::uint16_t channels, std::uint32_t sample_rate,
                     std::uint16_t block_align) {
    std::uint8_t* h = entry->header.bytes.data();
    constexpr std::uint8_t ids[4][4] = {
        {'R', 'I', 'F', 'F'}, {'W', 'A', 'V', 'E'}, {'f', 'm', 't', ' '}, {'d', 'a', 't', 'a'}};
    constexpr int id_offsets[4] = {0, 8, 12, 36};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            h[id_offsets[i] + j] = ids[i][j];
        }
    }
    // Sizes wrap modulo 2^32 like the header's own fields; the decoders refuse
    // sounds whose pcm_size + 36 would not fit.
    write_u32le(h + 4, entry->pcm_size + 36u);
    write_u32le(h + 16, 16);
    write_u16le(h + 20, 1);
    write_u16le(h + 22, channels);
    write_u32le(h + 24, sample_rate);
    write_u32le(h + 28, std::uint32_t{block_align} * sample_rate);
    write_u16le(h + 32, block_align);
    write_u16le(h + 34, 16);
    write_u32le(h + 40, entry->pcm_size);
}

}  // namespace tavrel
