// For hosts without threads: the parts one after another.
#include "sound/side_by_side.h"

namespace tavrel {

bool side_by_side(std::size_t count, unsigned /*threads*/,
                  const std::function<bool(std::size_t)>& part) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!part(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace tavrel
