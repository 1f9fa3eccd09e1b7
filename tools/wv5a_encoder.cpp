#include "wv5a_encoder.h"

namespace tavrel::testkit {

// Placeholder until the encoder lands.
bytes wv5a_entry(std::uint16_t, std::uint32_t, std::uint32_t, std::int32_t, const bytes&) {
    return {};
}
bytes encode_wv5a(const std::vector<std::int16_t>&, std::uint16_t, std::uint32_t) { return {}; }

}  // namespace tavrel::testkit
