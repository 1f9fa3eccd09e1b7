// Writing console texts: the pieces of one text go out byte for byte and the
// stream is flushed, so a console shows each text, a half-finished entry line
// included, the moment it is printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace tavrel {

void print_text(std::FILE* console, std::initializer_list<std::string_view> pieces);

// A number formatted into a small fixed buffer, so printing never allocates.
struct number_text {
    std::array<char, 16> chars;
    std::size_t length;
    std::string_view view() const { return {chars.data(), length}; }
};

// "%d" of a 32-bit field: values of 2^31 and above show as negative numbers.
number_text signed_decimal(std::uint32_t value);

// "%08X": eight upper-case hexadecimal digits.
number_text hex8(std::uint32_t value);

}  // namespace tavrel
