#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::plist {

// The text with every byte sequence that is not well-formed UTF-8 (stray or
// truncated sequences, overlong forms, surrogates, beyond U+10FFFF) replaced
// by U+FFFD. Property lists hold Unicode text; peers would otherwise read
// such bytes as other characters (an overlong form of U+0000 as a real NUL).
std::string wellFormedUtf8(std::string_view text);
bool isWellFormedUtf8(std::string_view text);

// Well-formed UTF-8 text with the characters XML 1.0 cannot hold in any form
// (control characters other than tab, line feed and carriage return, and
// U+FFFE, U+FFFF) replaced by U+FFFD, so XML readers accept the file.
std::string xmlSafeText(std::string_view utf8);

// Length of the well-formed UTF-8 sequence at `i`, or 0 where none starts.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

// UTF-16 for the binary format. The text must be well-formed UTF-8.
std::size_t utf16Length(std::string_view utf8);
void appendUtf16BigEndian(std::vector<std::uint8_t>& out, std::string_view utf8);
// Big-endian UTF-16 code units as UTF-8; a surrogate without its partner
// becomes U+FFFD.
std::string utf8FromUtf16BigEndian(const std::uint8_t* units, std::size_t count);

}  // namespace platform::plist
