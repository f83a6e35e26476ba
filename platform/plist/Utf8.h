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

// Well-formed UTF-8 text with the characters XML 1.0 cannot hold in any form
// (control characters other than tab, line feed and carriage return, and
// U+FFFE, U+FFFF) replaced by U+FFFD, so XML readers accept the file.
std::string xmlSafeText(std::string_view utf8);

}  // namespace platform::plist
