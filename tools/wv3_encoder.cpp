#include "wv3_encoder.h"

namespace tavrel::testkit {

// Placeholder until the encoder lands.
bytes wv3_entry(std::uint16_t, std::uint16_t, std::uint32_t, const bytes&, std::uint32_t) {
    return {};
}
bytes encode_wv3(const std::vector<std::int16_t>&, std::uint16_t, std::uint32_t) { return {}; }

}  // namespace tavrel::testkit
