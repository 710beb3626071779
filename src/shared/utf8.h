// UTF-8 text: whether bytes are well-formed UTF-8, and cutting text to a byte budget without
// splitting a character.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "shared/textsafe.h"  // valid_utf8: whether s is well-formed UTF-8 throughout

// Length in bytes of the well-formed UTF-8 character starting at s[i] (1 to 4), or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a character cut by the end of s).
size_t utf8_char_length(std::string_view s, size_t i);
// The longest start of s of at most max_bytes bytes that ends at a character boundary (bytes that
// are not UTF-8 count as characters of one byte).
std::string utf8_prefix(const std::string& s, size_t max_bytes);
