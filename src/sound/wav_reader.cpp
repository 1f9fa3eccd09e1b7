// RIFF/WAVE layout, little-endian:
//    0  "RIFF" | 4 u32 riff_size | 8 "WAVE" | 12 chunks to 8 + riff_size
// Chunk: 4-byte id, u32 size, size bytes, one pad byte when size is odd.
// "fmt " chunk, at least 16 bytes:
//    0 u16 format_tag  | 2 u16 channels | 4 u32 sample_rate | 8 u32 bytes/s
//   12 u16 block_align | 14 u16 bits_per_sample
//   extensible (tag 0xFFFE) also: 16 u16 extra size (>= 22) | 18 u16 valid
//   bits | 20 u32 channel mask | 24 16-byte sub-format GUID, whose first two
//   bytes are the plain format tag
#include "sound/wav_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

#include "sound/bytes.h"

namespace tavrel {

namespace {

// RIFF header and chunk header offsets and sizes.
constexpr std::size_t riff_size_offset = 4;
constexpr std::size_t riff_size_end = 8;  // the RIFF size counts from here
constexpr std::size_t wave_id_offset = 8;
constexpr std::size_t first_chunk = 12;
constexpr std::size_t chunk_header_size = 8;
constexpr std::uint32_t unknown_size = 0xFFFFFFFF;

constexpr std::uint16_t tag_pcm = 1;
constexpr std::uint16_t tag_float = 3;
constexpr std::uint16_t tag_extensible = 0xFFFE;
constexpr std::size_t plain_fmt_size = 16;
constexpr std::size_t extensible_fmt_size = 40;
// The sub-format GUID after its first two bytes, the same for PCM and float.
constexpr std::uint8_t guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

wav_contents refuse(wav_refusal why) {
    wav_contents r;
    r.refusal = why;
    return r;
}

std::array<std::uint8_t, 4> id_of(const std::uint8_t* id) {
    return {id[0], id[1], id[2], id[3]};
}

// Checks the fmt chunk into `r` (its fields as read); none when the format
// can be read.
wav_refusal check_format(const std::uint8_t* fmt, std::size_t size, wav_contents& r) {
    if (size < plain_fmt_size) {
        r.chunk_size = size;
        return wav_refusal::fmt_too_short;
    }
    r.format_tag = read_u16le(fmt);
    r.channels = read_u16le(fmt + 2);
    r.sample_rate = read_u32le(fmt + 4);
    r.block_align = read_u16le(fmt + 12);
    r.bits = read_u16le(fmt + 14);
    if (r.format_tag == tag_extensible) {
        if (size < extensible_fmt_size) {
            r.chunk_size = size;
            return wav_refusal::extensible_too_short;
        }
        const std::uint8_t* guid = fmt + 24;
        const std::uint16_t sub = read_u16le(guid);
        if (std::memcmp(guid + 2, guid_tail, sizeof guid_tail) != 0 ||
            (sub != tag_pcm && sub != tag_float)) {
            return wav_refusal::extensible_not_pcm;
        }
        r.format_tag = sub;
    }
    if (r.format_tag != tag_pcm && r.format_tag != tag_float) {
        return wav_refusal::format_tag;
    }
    r.float_samples = r.format_tag == tag_float;
    if (r.channels != 1 && r.channels != 2) {
        return wav_refusal::channels;
    }
    if (r.float_samples ? r.bits != 32
                        : r.bits != 8 && r.bits != 16 && r.bits != 24 && r.bits != 32) {
        return wav_refusal::bits;
    }
    if (r.block_align != r.channels * (r.bits / 8)) {
        return wav_refusal::block_align;
    }
    if (r.sample_rate == 0) {
        return wav_refusal::sample_rate_zero;
    }
    return wav_refusal::none;
}

std::int16_t clip16(std::int64_t v) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// Rounds a sample of `bits` (above 16) to 16 bits, halves upward: the floor of
// (v + half a step) / step, where >> on a negative value floors.
std::int16_t narrow(std::int64_t v, unsigned bits) {
    const unsigned drop = bits - 16;
    return clip16((v + (std::int64_t{1} << (drop - 1))) >> drop);
}

std::int16_t from_float(std::uint32_t bits) {
    const float f = std::bit_cast<float>(bits);
    if (std::isnan(f)) {
        return 0;
    }
    const double scaled = std::round(static_cast<double>(f) * 32768.0);
    return clip16(static_cast<std::int64_t>(std::clamp(scaled, -40000.0, 40000.0)));
}

void convert(const std::uint8_t* in, std::size_t count, unsigned bits, bool float_samples,
             std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + i * (bits / 8);
        switch (bits) {
            case 8:
                out[i] = static_cast<std::int16_t>((p[0] - 128) * 256);
                break;
            case 16:
                out[i] = static_cast<std::int16_t>(read_u16le(p));
                break;
            case 24: {
                // Sign-extend from bit 23.
                const std::int32_t v = static_cast<std::int32_t>(read_u24le(p) << 8) >> 8;
                out[i] = narrow(v, 24);
                break;
            }
            default:
                out[i] = float_samples ? from_float(read_u32le(p))
                                       : narrow(static_cast<std::int32_t>(read_u32le(p)), 32);
                break;
        }
    }
}

}  // namespace

wav_contents inspect_wav(const std::uint8_t* data, std::size_t size) {
    if (size < first_chunk || std::memcmp(data, "RIFF", 4) != 0 ||
        std::memcmp(data + wave_id_offset, "WAVE", 4) != 0) {
        return refuse(wav_refusal::not_riff_wave);
    }
    // Streaming writers leave 0 or 0xFFFFFFFF as the RIFF size, and a file
    // cut short ends before its RIFF end: chunks then run to the file's end.
    // Bytes after a RIFF end inside the file (stray bytes, a tag) are not read.
    const std::uint32_t riff_size = read_u32le(data + riff_size_offset);
    const bool riff_known = riff_size != 0 && riff_size <= size - riff_size_end;
    const std::size_t riff_end = riff_known ? riff_size_end + riff_size : size;
    std::size_t end = riff_end;
    bool reading_on = false;      // past a stale RIFF end, looking for fmt or data
    std::vector<wav_note> notes;  // but the data chunk's, in the order found
    const auto note = [&notes](wav_note_kind kind, const std::uint8_t* id, std::uint64_t size,
                               std::uint64_t bytes) {
        notes.push_back(
            {kind, id != nullptr ? id_of(id) : std::array<std::uint8_t, 4>{}, size, bytes});
    };
    // A chunk header at `at` that names a chunk: four printable characters
    // and a size that the file holds.
    const auto chunk_at = [&](std::size_t at) {
        if (at > size || size - at < chunk_header_size) {
            return false;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (data[at + i] < 0x20 || data[at + i] > 0x7E) {
                return false;
            }
        }
        return read_u32le(data + at + 4) <= size - at - chunk_header_size;
    };
    // Past an odd-sized chunk: its pad byte, unless the writer left it out
    // and the next chunk starts right after it.
    const auto after_chunk = [&](const std::uint8_t* id, std::size_t at, std::size_t chunk_size) {
        if (chunk_size % 2 == 0) {
            return at + chunk_size;
        }
        const std::size_t unpadded = at + chunk_size;
        if (unpadded < size && data[unpadded] != 0 && !chunk_at(unpadded + 1) &&
            chunk_at(unpadded)) {
            note(wav_note_kind::no_pad_byte, id, chunk_size, 0);
            return unpadded;
        }
        return unpadded + 1;
    };

    wav_contents r;
    bool fmt_found = false;
    const std::uint8_t* samples = nullptr;
    std::size_t samples_size = 0;
    // How the data chunk's extent was found, when not by its size.
    std::optional<wav_note> data_note;
    // `at` may pass the file's end by the one pad byte missing there.
    std::size_t at = first_chunk;
    for (;;) {
        if (at >= end) {
            // A RIFF size too small for the chunks that matter is stale.
            if (end < size && (!fmt_found || samples == nullptr)) {
                note(wav_note_kind::stale_riff_size, nullptr, riff_size, 0);
                end = size;
                reading_on = true;
                continue;
            }
            break;
        }
        // Damage after the chunks that matter costs the sound nothing; past a
        // stale RIFF end it means that a chunk is missing.
        const bool past_sound = (fmt_found && samples != nullptr) || reading_on;
        if (size - at < chunk_header_size) {
            if (past_sound) {
                note(wav_note_kind::bytes_after_chunks, nullptr, 0, size - at);
                break;
            }
            wav_contents refused = refuse(wav_refusal::chunk_header_past_end);
            refused.at = at;
            return refused;
        }
        const std::uint8_t* id = data + at;
        const std::uint32_t chunk_size = read_u32le(data + at + 4);
        at += chunk_header_size;
        const std::size_t left = size - at;
        if (samples == nullptr && std::memcmp(id, "data", 4) == 0) {
            samples = data + at;
            // A streaming writer's size: 0xFFFFFFFF, or 0 with bytes after it
            // that the RIFF size does not claim or that are no chunk (header
            // written, never updated).
            const bool streamed =
                chunk_size == unknown_size || (chunk_size == 0 && fmt_found && left > 0 &&
                                               (!riff_known || riff_end <= at || !chunk_at(at)));
            if (streamed) {
                const bool to_riff_end = riff_known && riff_end > at;
                samples_size = (to_riff_end ? riff_end : size) - at;
                data_note = wav_note{to_riff_end ? wav_note_kind::streamed_to_riff_end
                                                 : wav_note_kind::streamed_to_file_end,
                                     {},
                                     chunk_size,
                                     samples_size};
            } else if (chunk_size > left) {
                samples_size = left;
                data_note = wav_note{wav_note_kind::cut_short, {}, chunk_size, left};
            } else {
                samples_size = chunk_size;
                if (riff_known && !reading_on && at + chunk_size > riff_end) {
                    data_note = wav_note{wav_note_kind::past_riff_end, {}, chunk_size, chunk_size};
                }
            }
            at = after_chunk(id, at, samples_size);
            continue;
        }
        // The format is judged where it is found: a chunk walk that goes
        // wrong after a fmt chunk too short to hold it is that chunk's fault.
        if (!fmt_found && std::memcmp(id, "fmt ", 4) == 0 &&
            (chunk_size <= left || chunk_size < plain_fmt_size)) {
            if (const wav_refusal why = check_format(data + at, chunk_size, r);
                why != wav_refusal::none) {
                r.refusal = why;
                return r;
            }
            fmt_found = true;
        }
        if (chunk_size > left) {
            if (past_sound) {
                note(wav_note_kind::chunk_ignored, id, chunk_size, 0);
                break;
            }
            wav_contents refused = refuse(wav_refusal::chunk_past_end);
            refused.chunk_id = id_of(id);
            refused.chunk_size = chunk_size;
            return refused;
        }
        at = after_chunk(id, at, chunk_size);
    }
    if (!fmt_found) {
        return refuse(wav_refusal::no_fmt_chunk);
    }
    if (samples == nullptr) {
        return refuse(wav_refusal::no_data_chunk);
    }
    // A last frame begun but not finished (a recording cut off mid-frame, a
    // miscounted size) is dropped: it is less than one sample per channel.
    const std::size_t partial = samples_size % r.block_align;
    if (samples_size == partial) {
        return refuse(wav_refusal::no_sample_frames);
    }
    if (data_note) {
        r.notes.push_back(*data_note);
    }
    if (partial != 0) {
        r.notes.push_back({wav_note_kind::partial_frame, {}, samples_size, partial});
    }
    r.notes.insert(r.notes.end(), notes.begin(), notes.end());
    r.sample_count = (samples_size - partial) / (r.bits / 8);
    r.samples = samples;
    return r;
}

void convert_wav_samples(const wav_contents& c, std::int16_t* out) {
    convert(c.samples, c.sample_count, c.bits, c.float_samples, out);
}

wav_result read_wav(const std::uint8_t* data, std::size_t size) {
    wav_result r;
    r.found = inspect_wav(data, size);
    if (!r.found.ok()) {
        return r;
    }
    r.sound.channels = r.found.channels;
    r.sound.sample_rate = r.found.sample_rate;
    r.sound.samples.resize(r.found.sample_count);
    convert_wav_samples(r.found, r.sound.samples.data());
    return r;
}

}  // namespace tavrel
