// Code page 932 names in the browser: converted by the page's own decoder.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::web {

// Converts `in`, read as code page 932, to UTF-8 in `out`; false, with `out`
// unspecified, when `in` is not valid code page 932 or does not fit.
bool cp932_to_utf8(std::string_view in, char* out, std::size_t capacity, std::size_t& length);

}  // namespace tavrel::web
