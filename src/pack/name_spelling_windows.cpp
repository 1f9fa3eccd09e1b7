#include "pack/name_spelling.h"

namespace tavrel::pack {

// The narrow command line already holds names in the system's ANSI code page,
// which is code page 932 on a Japanese system: the bytes are kept.
std::optional<std::string> cp932_spelling(std::string_view name) {
    return std::string(name);
}

}  // namespace tavrel::pack
