#include "sound/decode.h"

namespace tavrel {

// Placeholder until the WV5A decoder lands: refuses every entry.
bool decode_wv5a(sound_entry* /*entry*/) { return false; }

}  // namespace tavrel
