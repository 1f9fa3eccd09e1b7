#include <cstring>

#include "sound/decode.h"

namespace tavrel {

bool decode_entry(sound_entry* entry) {
    if (entry == nullptr || entry->input == nullptr || entry->input_size < 4) {
        return false;
    }
    // An entry that starts with "WV5A" is never offered to the WV3.0 decoder,
    // even when the WV5A decoder refuses it.
    if (std::memcmp(entry->input, "WV5A", 4) == 0) {
        return decode_wv5a(entry);
    }
    return decode_wv3(entry);
}

}  // namespace tavrel
