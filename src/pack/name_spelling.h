// Entry names are spelled in code page 932, as the game spells them. Where
// tavrel writes names in UTF-8 (Linux in a UTF-8 locale), tavrel-pack turns
// the names it is given back into code page 932; elsewhere the bytes are kept
// as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavrel::pack {

// The entry-name bytes for `name`, a name as this system spells it; nothing
// when it has no code page 932 spelling. The reverse of the UTF-8 names
// tavrel writes (platform::cp932_to_utf8), under the same locale test.
std::optional<std::string> cp932_spelling(std::string_view name);

}  // namespace tavrel::pack
