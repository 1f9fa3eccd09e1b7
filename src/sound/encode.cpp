/*
 * Picks the encoder for a sound and words what its user is told. encode_sound and too_long_reason
 * take the same format, so after a false from the first, the second names the limit that applied.
 */
#include "sound/encode.h"

#include "sound/wv5a_encoder.h"

namespace tavrel {

bool encode_sound(const wav_sound& s, sound_format format, std::uint16_t block_align,
                  wv3_search search, std::vector<std::uint8_t>& out) {
    if (format == sound_format::wv3) {
        return encode_wv3(s.samples.data(), s.samples.size(), s.channels, s.sample_rate,
                          block_align, search, out);
    }
    return encode_wv5a(s.samples.data(), s.samples.size(), s.channels, s.sample_rate, out);
}

std::string too_long_reason(sound_format format, std::uint16_t channels) {
    // The WV3.0 limit counts samples across all channels, so stereo gets half the frames of mono.
    // The 64-bit operand keeps the product from wrapping; channels must not be 0, as it divides.
    const std::uint64_t most = format == sound_format::wv3 ? std::uint64_t{wv3_max_block_count} *
                                                                 wv3_samples_per_block / channels
                                                           : wv5a_max_frame_count(channels);
    return std::string("too long for a ") + (format == sound_format::wv3 ? "WV3.0" : "WV5A") +
           " sound (at most " + std::to_string(most) + " sample frames)";
}

std::string describe_sound(std::uint32_t sample_rate, std::uint16_t channels) {
    return std::to_string(sample_rate) + " Hz " +
           (channels == 1   ? std::string("mono")
            : channels == 2 ? std::string("stereo")
                            : std::to_string(channels) + " channels");
}

std::string replacement_warning(const wav_sound& s, const sound_fields& entry) {
    if (s.sample_rate == entry.sample_rate && s.channels == entry.channels) {
        return "";
    }
    // Both sounds are described in full even when one field differs: "22050 Hz mono, the entry it
    // replaces had 44100 Hz mono".
    return describe_sound(s.sample_rate, s.channels) + ", the entry it replaces had " +
           describe_sound(entry.sample_rate, entry.channels);
}

}  // namespace tavrel
