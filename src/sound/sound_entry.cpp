/*
 * Gets and frees sample buffers and fills the WAV header that describes them. A buffer must be
 * released through the source it came from, so an entry's buffers field must not change while it
 * holds samples. fill_wav_header takes its sizes from pcm_size, which must be set first.
 */
#include "sound/sound_entry.h"

#include <bit>
#include <cstdlib>

#include "sound/bytes.h"

namespace tavrel {

void* allocate_entry_buffer(const buffer_source* from, std::size_t size) {
    // malloc(0) may give null, which would read as a refusal.
    const std::size_t asked = size == 0 ? 1 : size;
    return from != nullptr ? from->allocate(asked) : std::malloc(asked);
}

void release_entry_buffer(const buffer_source* from, void* buffer) {
    if (buffer == nullptr) {
        return;
    }
    if (from != nullptr) {
        from->release(buffer);
    } else {
        std::free(buffer);
    }
}

std::int16_t* allocate_pcm(const sound_entry* entry, std::uint32_t size_bytes) {
    return static_cast<std::int16_t*>(allocate_entry_buffer(entry->buffers, size_bytes));
}

// Clearing both fields makes a second call harmless.
void release_pcm(sound_entry* entry) {
    release_entry_buffer(entry->buffers, entry->pcm);
    entry->pcm = nullptr;
    entry->pcm_size = 0;
}

void pcm_to_little_endian(std::int16_t* pcm, std::uint32_t size_bytes) {
    if constexpr (std::endian::native != std::endian::little) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(pcm);
        // Each sample is read whole before its two bytes are overwritten, so the swap works in
        // place; an odd last byte is left alone.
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
    // The format fields take 16 bytes, offsets 20 to 35, which puts the data id at 36.
    write_u32le(h + 16, 16);
    write_u16le(h + 20, 1);
    write_u16le(h + 22, channels);
    write_u32le(h + 24, sample_rate);
    // Bytes per second, so block_align must be the size of one sample frame: 4 for 16-bit stereo,
    // giving 176400 at 44100 Hz.
    write_u32le(h + 28, std::uint32_t{block_align} * sample_rate);
    write_u16le(h + 32, block_align);
    write_u16le(h + 34, 16);
    write_u32le(h + 40, entry->pcm_size);
}

}  // namespace tavrel
