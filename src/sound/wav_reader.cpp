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
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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

struct format {
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t sample_rate;
    std::uint16_t block_align;
    std::uint16_t bits;
};

wav_contents refuse(std::string reason) {
    wav_contents r;
    r.reason = std::move(reason);
    return r;
}

std::string chunk_name(const std::uint8_t* id) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>(id[i]);
        name += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return name;
}

std::string bytes_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string hex_or_zero(std::uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, v == 0 ? "%u" : "0x%08X", static_cast<unsigned>(v));
    return text;
}

// Checks the fmt chunk; "" when the format can be read.
std::string check_format(const std::uint8_t* fmt, std::size_t size, format& f) {
    if (size < plain_fmt_size) {
        return "fmt chunk of " + std::to_string(size) + " bytes is too short";
    }
    f.tag = read_u16le(fmt);
    f.channels = read_u16le(fmt + 2);
    f.sample_rate = read_u32le(fmt + 4);
    f.block_align = read_u16le(fmt + 12);
    f.bits = read_u16le(fmt + 14);
    if (f.tag == tag_extensible) {
        if (size < extensible_fmt_size) {
            return "extensible fmt chunk of " + std::to_string(size) + " bytes is too short";
        }
        const std::uint8_t* guid = fmt + 24;
        const std::uint16_t sub = read_u16le(guid);
        if (std::memcmp(guid + 2, guid_tail, sizeof guid_tail) != 0 ||
            (sub != tag_pcm && sub != tag_float)) {
            return "extensible sub-format is not PCM or float";
        }
        f.tag = sub;
    }
    if (f.tag != tag_pcm && f.tag != tag_float) {
        char tag[8];
        std::snprintf(tag, sizeof tag, "0x%04X", f.tag);
        return std::string("format tag ") + tag +
               " is not PCM or float (compressed formats are not read)";
    }
    if (f.channels != 1 && f.channels != 2) {
        return std::to_string(f.channels) + " channels: only mono and stereo are read";
    }
    if (f.tag == tag_float ? f.bits != 32
                           : f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32) {
        return std::to_string(f.bits) + "-bit " + (f.tag == tag_float ? "float" : "PCM") +
               " samples are not read";
    }
    if (f.block_align != f.channels * (f.bits / 8)) {
        return "block align " + std::to_string(f.block_align) + " does not match " +
               std::to_string(f.channels) + " channels of " + std::to_string(f.bits) + " bits";
    }
    if (f.sample_rate == 0) {
        return "sample rate 0";
    }
    return "";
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

void convert(const std::uint8_t* in, std::size_t count, const format& f, std::int16_t* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = in + i * (f.bits / 8);
        switch (f.bits) {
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
                out[i] = f.tag == tag_float ? from_float(read_u32le(p))
                                            : narrow(static_cast<std::int32_t>(read_u32le(p)), 32);
                break;
        }
    }
}

}  // namespace

wav_contents inspect_wav(const std::uint8_t* data, std::size_t size) {
    if (size < first_chunk || std::memcmp(data, "RIFF", 4) != 0 ||
        std::memcmp(data + wave_id_offset, "WAVE", 4) != 0) {
        return refuse("not a RIFF/WAVE file");
    }
    // Streaming writers leave 0 or 0xFFFFFFFF as the RIFF size, and a file
    // cut short ends before its RIFF end: chunks then run to the file's end.
    // Bytes after a RIFF end inside the file (stray bytes, a tag) are not read.
    const std::uint32_t riff_size = read_u32le(data + riff_size_offset);
    const bool riff_known = riff_size != 0 && riff_size <= size - riff_size_end;
    const std::size_t riff_end = riff_known ? riff_size_end + riff_size : size;
    std::size_t end = riff_end;
    bool reading_on = false;  // past a stale RIFF end, looking for fmt or data
    std::string warning;
    const auto warn = [&warning](const std::string& w) {
        warning += (warning.empty() ? "" : "; ") + w;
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
            warn("chunk \"" + chunk_name(id) + "\" of " + bytes_text(chunk_size) +
                 " has no pad byte");
            return unpadded;
        }
        return unpadded + 1;
    };

    format f{};
    bool fmt_found = false;
    const std::uint8_t* samples = nullptr;
    std::size_t samples_size = 0;
    std::string data_note;  // how the data chunk's extent was found, when not by its size
    // `at` may pass the file's end by the one pad byte missing there.
    std::size_t at = first_chunk;
    for (;;) {
        if (at >= end) {
            // A RIFF size too small for the chunks that matter is stale.
            if (end < size && (!fmt_found || samples == nullptr)) {
                warn("RIFF size " + std::to_string(riff_size) +
                     " ends before the fmt and data chunks: read on to the end of the file");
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
                warn(bytes_text(size - at) + " after the last chunk ignored");
                break;
            }
            return refuse("chunk header at byte " + std::to_string(at) +
                          " runs past the end of the file");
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
                data_note = "data chunk size " + hex_or_zero(chunk_size) +
                            ", a streaming writer's: read to the end of the " +
                            (to_riff_end ? "RIFF chunk" : "file");
            } else if (chunk_size > left) {
                samples_size = left;
                data_note = "data chunk of " + bytes_text(chunk_size) +
                            " cut short by the end of the file: " + bytes_text(left) + " read";
            } else {
                samples_size = chunk_size;
                if (riff_known && !reading_on && at + chunk_size > riff_end) {
                    data_note = "data chunk of " + bytes_text(chunk_size) +
                                " runs past the RIFF end: read whole";
                }
            }
            at = after_chunk(id, at, samples_size);
            continue;
        }
        // The format is judged where it is found: a chunk walk that goes
        // wrong after a fmt chunk too short to hold it is that chunk's fault.
        if (!fmt_found && std::memcmp(id, "fmt ", 4) == 0 &&
            (chunk_size <= left || chunk_size < plain_fmt_size)) {
            if (const std::string why = check_format(data + at, chunk_size, f); !why.empty()) {
                return refuse(why);
            }
            fmt_found = true;
        }
        if (chunk_size > left) {
            if (past_sound) {
                warn("chunk \"" + chunk_name(id) + "\" of " + bytes_text(chunk_size) +
                     " runs past the end of the file: ignored");
                break;
            }
            return refuse("chunk \"" + chunk_name(id) + "\" of " + bytes_text(chunk_size) +
                          " runs past the end of the file");
        }
        at = after_chunk(id, at, chunk_size);
    }
    if (!fmt_found) {
        return refuse("no fmt chunk");
    }
    if (samples == nullptr) {
        return refuse("no data chunk");
    }
    // A last frame begun but not finished (a recording cut off mid-frame, a
    // miscounted size) is dropped: it is less than one sample per channel.
    const std::size_t partial = samples_size % f.block_align;
    if (samples_size == partial) {
        return refuse("holds no sample frames");
    }
    if (partial != 0) {
        const std::string dropped = bytes_text(partial) + " of a partial sample frame";
        data_note = data_note.empty()
                        ? "data chunk of " + bytes_text(samples_size) +
                              " ends inside a sample frame: the last " + dropped + " dropped"
                        : data_note + ", the last " + dropped + " dropped";
    }
    wav_contents r;
    r.ok = true;
    r.warning =
        data_note.empty() || warning.empty() ? data_note + warning : data_note + "; " + warning;
    r.channels = f.channels;
    r.sample_rate = f.sample_rate;
    r.sample_count = (samples_size - partial) / (f.bits / 8);
    r.samples = samples;
    r.float_samples = f.tag == tag_float;
    r.bits = f.bits;
    return r;
}

void convert_wav_samples(const wav_contents& c, std::int16_t* out) {
    const format f{c.float_samples ? tag_float : tag_pcm, c.channels, c.sample_rate, 0, c.bits};
    convert(c.samples, c.sample_count, f, out);
}

wav_result read_wav(const std::uint8_t* data, std::size_t size) {
    const wav_contents c = inspect_wav(data, size);
    wav_result r;
    r.ok = c.ok;
    r.reason = c.reason;
    if (!c.ok) {
        return r;
    }
    r.warning = c.warning;
    r.sound.channels = c.channels;
    r.sound.sample_rate = c.sample_rate;
    r.sound.samples.resize(c.sample_count);
    convert_wav_samples(c, r.sound.samples.data());
    return r;
}

}  // namespace tavrel
