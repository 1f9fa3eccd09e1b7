#include "sound/decode.h"

namespace tavrel {

// Placeholder until the WV3.0 decoder lands: refuses every entry.
bool decode_wv3(sound_entry* /*entry*/) { return false; }

}  // namespace tavrel
