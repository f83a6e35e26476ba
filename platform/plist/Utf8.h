#pragma once

#include <string>
#include <string_view>

namespace platform::plist {

// The text with every byte sequence that is not well-formed UTF-8 (stray or
// truncated sequences, overlong forms, surrogates, beyond U+10FFFF) replaced
// by U+FFFD. Property lists hold Unicode text; the library would otherwise
// turn such bytes into other characters (an overlong form of U+0000 into a
// real NUL).
std::string wellFormedUtf8(std::string_view text);
bool isWellFormedUtf8(std::string_view text);

}  // namespace platform::plist
