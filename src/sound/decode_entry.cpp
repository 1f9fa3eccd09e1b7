#include <cstring>

#include "sound/bytes.h"
#include "sound/decode.h"
#include "sound/wv3_format.h"
#include "sound/wv5a_format.h"

namespace tavrel {

bool decode_entry(sound_entry* entry, const pcm_sink* sink) {
    if (entry == nullptr || entry->input == nullptr || entry->input_size < 4) {
        return false;
    }
    // An entry that starts with "WV5A" is never offered to the WV3.0 decoder,
    // even when the WV5A decoder refuses it.
    if (std::memcmp(entry->input, wv5a_magic, sizeof wv5a_magic) == 0) {
        return decode_wv5a(entry, sink);
    }
    return decode_wv3(entry, sink);
}

sound_fields sound_fields_of(const std::uint8_t* input) {
    if (std::memcmp(input, wv5a_magic, sizeof wv5a_magic) == 0) {
        return {sound_format::wv5a, read_u16le(input + wv5a_offset_of_channels),
                read_u32le(input + wv5a_offset_of_sample_rate), 0};
    }
    return {sound_format::wv3, read_u16le(input + wv3_offset_of_channels),
            read_u32le(input + wv3_offset_of_sample_rate),
            read_u16le(input + wv3_offset_of_block_align)};
}

}  // namespace tavrel
