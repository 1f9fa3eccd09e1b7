// For hosts without threads: the parts one after another.
#include "sound/side_by_side.h"

namespace tavrel {

void side_by_side(std::size_t count, unsigned /*threads*/,
                  const std::function<void(std::size_t)>& part) {
    for (std::size_t i = 0; i < count; ++i) {
        part(i);
    }
}

}  // namespace tavrel
