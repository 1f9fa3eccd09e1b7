// The record that carries one archive entry from the walk to a decoder and
// back, and the 44-byte WAV header held inside it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavrel {

// The exact image of a canonical 16-bit PCM RIFF/WAVE header:
//   0 "RIFF" | 4 riff_size | 8 "WAVE" | 12 "fmt " | 16 format_chunk_size=16
//  20 format_tag=1 | 22 channels | 24 sample_rate | 28 avg_bytes_per_sec
//  32 block_align | 34 bits_per_sample=16 | 36 "data" | 40 data_chunk_size
struct wav_header {
    static constexpr std::uint32_t size = 44;
    static constexpr std::size_t offset_of_channels = 22;
    static constexpr std::size_t offset_of_sample_rate = 24;
    static constexpr std::size_t offset_of_block_align = 32;
    static constexpr std::size_t offset_of_data_size = 40;
    std::array<std::uint8_t, size> bytes;
};

// Where an entry's buffers come from, when not from the heap's malloc and
// free: a program may give large buffers pages of their own (tavrel asks its
// platform for huge pages). `allocate` gets sizes above 0 and returns null
// when it refuses.
struct buffer_source {
    void* (*allocate)(std::size_t size);
    void (*release)(void* buffer);
};

// Where a decoder hands over its samples while it decodes, so that a caller
// can write each stretch while it is still in the cache. A decoder given a
// sink reports consecutive stretches of entry->pcm from its first sample, each
// at most pcm_stretch_bytes long, and by the time it returns true it has
// reported every sample exactly once. It never reads a reported sample again,
// so `take` may change them in place (their byte order, say). A decoder that
// returns false may have reported some stretches first; they are then void.
struct pcm_sink {
    void (*take)(void* context, std::int16_t* samples, std::uint32_t size_bytes);
    void* context;
};

// Big enough that a write per stretch costs nothing, small enough that the
// stretch is still in the cache when it is written.
inline constexpr std::uint32_t pcm_stretch_bytes = 512 * 1024;

// Ownership: the walk allocates and releases `input`. A decoder that returns
// true hands `pcm` to the walk; one that returns false leaves `pcm` null and
// `pcm_size` 0. `buffers` null means the heap.
struct sound_entry {
    const std::uint8_t* input;
    std::uint32_t input_size;
    std::int16_t* pcm;
    std::uint32_t pcm_size;  // bytes, twice the number of samples
    wav_header header;
    const buffer_source* buffers;
};

// The one way an entry's buffers are obtained, its input by the walk and its
// samples by the decoders: `size` bytes from `from` (the heap when null),
// aligned for any type, or null when refused. A request for zero bytes gives
// a valid non-null buffer.
void* allocate_entry_buffer(const buffer_source* from, std::size_t size);
void release_entry_buffer(const buffer_source* from, void* buffer);

// Obtains a sample buffer of `size_bytes` (even) bytes for `entry` from its
// buffer source; null when refused. Zero bytes give a valid non-null buffer.
std::int16_t* allocate_pcm(const sound_entry* entry, std::uint32_t size_bytes);

// Releases the record's sample buffer, if any, and clears `pcm` and
// `pcm_size`.
void release_pcm(sound_entry* entry);

// Turns `size_bytes` bytes of samples into the WAV data chunk's byte order
// (16-bit little-endian) in place, just before they are written out; the
// buffer then no longer holds host-order values. Nothing to do on a
// little-endian host.
void pcm_to_little_endian(std::int16_t* pcm, std::uint32_t size_bytes);

// Writes all 44 bytes of entry->header for entry->pcm_size bytes of samples.
void fill_wav_header(sound_entry* entry, std::uint16_t channels, std::uint32_t sample_rate,
                     std::uint16_t block_align);

}  // namespace tavrel
