// WV5A sounds: every sample is its channel's running sum of deltas, each delta
// picked from wv5a_delta_table by a one-byte index, the indices grouped in runs.
// The 18-byte header and the run codes are laid out in wv5a_format.h; the
// magic is already tested by decode_entry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/wv5a_delta_table.h"
#include "sound/wv5a_format.h"

namespace tavrel {

namespace {

constexpr std::size_t header_size = wv5a_header_size;

constexpr std::uint64_t max_run_samples = wv5a_max_run_samples;
constexpr std::uint64_t max_samples_per_stream_byte = wv5a_max_samples_per_stream_byte;
constexpr std::uint64_t min_run_bytes = wv5a_min_run_bytes;

// Accumulators are held in 32 bits, where unsigned addition wraps without UB;
// their low 16 bits are the 16-bit wrapped sums, and the narrowing store keeps
// exactly those bits.
inline std::uint32_t delta_of(std::uint8_t index) {
    return static_cast<std::uint32_t>(wv5a_delta_table[index]);
}

inline std::int16_t sample_of(std::uint32_t accumulator) {
    return static_cast<std::int16_t>(accumulator);
}

// `next` is the accumulator of the channel that takes the next sample, `other`
// that of the other channel. Two-channel runs go in left/right pairs; a run of
// odd length swaps the two, which carries the parity into the following run.
template <bool mono>
inline void literal_run(const std::uint8_t* in, std::int16_t* out, std::size_t n,
                        std::uint32_t& next, std::uint32_t& other) {
    if constexpr (mono) {
        // Two samples a step: with four, whose stores the compiler packs into
        // one, the tune decoded at 2.3 cycles a sample instead of 1.7.
        std::size_t i = 0;
        for (; i + 2 <= n; i += 2) {
            const std::uint32_t s0 = next + delta_of(in[i]);
            next = s0 + delta_of(in[i + 1]);
            out[i] = sample_of(s0);
            out[i + 1] = sample_of(next);
        }
        if (i < n) {
            next += delta_of(in[i]);
            out[i] = sample_of(next);
        }
    } else {
        std::size_t i = 0;
        for (; i + 1 < n; i += 2) {
            next += delta_of(in[i]);
            other += delta_of(in[i + 1]);
            out[i] = sample_of(next);
            out[i + 1] = sample_of(other);
        }
        if (i < n) {
            next += delta_of(in[i]);
            out[i] = sample_of(next);
            std::swap(next, other);
        }
    }
}

template <bool mono>
inline void repeat_run(std::uint32_t delta, std::int16_t* out, std::size_t n, std::uint32_t& next,
                       std::uint32_t& other) {
    if constexpr (mono) {
        for (std::size_t i = 0; i < n; ++i) {
            next += delta;
            out[i] = sample_of(next);
        }
    } else {
        std::size_t i = 0;
        for (; i + 1 < n; i += 2) {
            next += delta;
            other += delta;
            out[i] = sample_of(next);
            out[i + 1] = sample_of(other);
        }
        if (i < n) {
            next += delta;
            out[i] = sample_of(next);
            std::swap(next, other);
        }
    }
}

// Where the decoded runs stand against the sink: the samples from `reported`
// on are not reported yet, and `limit` is where the runs pause to report them,
// a stretch on or the buffer's end, whichever comes first.
struct stretches {
    const pcm_sink* sink;
    std::int16_t* reported;
    std::int16_t* limit;
    std::int16_t* out_end;

    static constexpr std::size_t samples = pcm_stretch_bytes / 2;
    static_assert(samples >= max_run_samples, "a run must fit in one stretch");

    std::int16_t* next_limit(std::int16_t* from) const {
        return sink != nullptr && static_cast<std::size_t>(out_end - from) > samples
                   ? from + samples
                   : out_end;
    }

    // Called when a run of n samples does not fit before `limit`: reports the
    // samples before `out` and moves the limit on, or is false when the run
    // does not fit in the buffer either.
    bool make_room(std::int16_t* out, std::size_t n) {
        if (static_cast<std::size_t>(out_end - out) < n) {
            return false;
        }
        report(out);
        limit = next_limit(out);
        return true;
    }

    void report(std::int16_t* up_to) {
        if (sink != nullptr && up_to != reported) {
            sink->take(sink->context, reported,
                       static_cast<std::uint32_t>(2 * static_cast<std::size_t>(up_to - reported)));
        }
        reported = up_to;
    }
};

// Decodes code_count runs into the buffer that `s` bounds. Each run's bytes
// and samples are bounds-checked once, before the run is carried out; the
// room is checked against the stretch's limit, so reporting costs nothing
// until a run reaches it. True exactly when the runs fill the buffer and end
// at the entry's last byte; every sample is reported by then.
template <bool mono>
bool decode_runs(const std::uint8_t* in, const std::uint8_t* const in_end, std::int16_t* out,
                 stretches& s, std::int32_t code_count) {
    std::uint32_t next = 0;
    std::uint32_t other = 0;
    for (std::int32_t run = 0; run < code_count; ++run) {
        if (in == in_end) {
            return false;  // the run code is due: stream cut short or too many runs claimed
        }
        const std::uint8_t code = *in++;
        const auto bytes_left = [&] { return static_cast<std::size_t>(in_end - in); };
        const auto room_left = [&] { return static_cast<std::size_t>(s.limit - out); };
        if (code <= 1) {
            std::size_t n = 256;
            if (code == 0) {
                if (bytes_left() < 1) {
                    return false;
                }
                n = std::max<std::size_t>(*in++, 1);
            }
            if (bytes_left() < n || (room_left() < n && !s.make_room(out, n))) {
                return false;
            }
            literal_run<mono>(in, out, n, next, other);
            in += n;
            out += n;
        } else {
            std::size_t n = code;
            if (code == 3) {
                if (bytes_left() < 2) {
                    return false;
                }
                n = std::max<std::size_t>(read_u16le(in), 1);
                in += 2;
            }
            if (bytes_left() < 1 || (room_left() < n && !s.make_room(out, n))) {
                return false;
            }
            repeat_run<mono>(delta_of(*in++), out, n, next, other);
            out += n;
        }
    }
    if (in != in_end || out != s.out_end) {
        return false;
    }
    s.report(out);
    return true;
}

}  // namespace

bool decode_wv5a(sound_entry* entry, const pcm_sink* sink) {
    if (entry->input_size < header_size) {
        return false;
    }
    const std::uint8_t* const input = entry->input;
    const std::uint16_t channels = read_u16le(input + wv5a_offset_of_channels);
    const std::uint32_t sample_rate = read_u32le(input + wv5a_offset_of_sample_rate);
    const std::uint32_t frame_count = read_u32le(input + wv5a_offset_of_frame_count);
    // Modulo 2^32 since C++20: a stored value of 2^31 or more is negative.
    const auto code_count =
        static_cast<std::int32_t>(read_u32le(input + wv5a_offset_of_code_count));

    // Exact size: a sound whose riff_size (pcm_size + 36) does not fit the WAV
    // header's 32 bits cannot be written, so it is refused, not wrapped.
    const std::uint64_t pcm_bytes = std::uint64_t{frame_count} * channels * 2;
    if (pcm_bytes + 36 > std::numeric_limits<std::uint32_t>::max()) {
        return false;
    }

    // Refusals that need no buffer: streams that can never fill this one. They
    // keep a small entry with a huge frame_count from a huge allocation.
    const std::uint64_t samples = pcm_bytes / 2;
    const std::uint64_t stream_bytes = entry->input_size - header_size;
    if (samples > stream_bytes * max_samples_per_stream_byte) {
        return false;
    }
    if (code_count <= 0) {
        if (stream_bytes != 0 || samples != 0) {
            return false;
        }
    } else {
        // Every run takes at least two bytes and gives 1 to 65,535 samples.
        const auto runs = static_cast<std::uint64_t>(code_count);
        if (runs * min_run_bytes > stream_bytes || samples > runs * max_run_samples ||
            samples < runs) {
            return false;
        }
    }

    std::int16_t* const pcm = allocate_pcm(entry, static_cast<std::uint32_t>(pcm_bytes));
    if (pcm == nullptr) {
        return false;
    }
    entry->pcm = pcm;
    entry->pcm_size = static_cast<std::uint32_t>(pcm_bytes);
    // block_align wraps to 16 bits: 65,535 channels give 65,534.
    fill_wav_header(entry, channels, sample_rate, static_cast<std::uint16_t>(channels * 2));

    const std::uint8_t* const in_end = input + entry->input_size;
    stretches s{sink, pcm, nullptr, pcm + samples};
    s.limit = s.next_limit(pcm);
    const bool filled = channels == 1
                            ? decode_runs<true>(input + header_size, in_end, pcm, s, code_count)
                            : decode_runs<false>(input + header_size, in_end, pcm, s, code_count);
    if (!filled) {
        release_pcm(entry);
        return false;
    }
    return true;
}

}  // namespace tavrel
