#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Tests and conversions on strings that every program shares (the string
// class's extensions). Strings are UTF-8; a nil string is std::nullopt.
namespace foundation::NSStringExtensions {

using OptionalString = std::optional<std::string_view>;

// YES for nil or length 0.
bool isNilOrEmpty(OptionalString string);
// YES for nil, empty, or only blanks and line ends.
bool isNilOrWhiteSpace(OptionalString string);
// YES when the string is a boolean word and one of the true words.
bool boolValueFor(OptionalString string);

// The decimal number of the leading digits after leading white space; 0 when
// there are none; saturates at the largest value on overflow.
uint64_t unsignedLongLongValue(std::string_view string);
bool isDecimalDigits(std::string_view string);
bool isHexadecimalCharacters(std::string_view string);
// YES when every character is a letter, mark or digit (the empty string too).
bool isAlphaNumeric(std::string_view string);
bool isBoolean(std::string_view string);
bool isCaseInsensitiveEqualToString(std::string_view string, std::string_view other);
bool isMD5String(std::string_view string);
bool hasPrefixCaseInsensitiveSearch(std::string_view string, std::string_view prefix);
bool hasSuffixCaseInsensitiveSearch(std::string_view string, std::string_view suffix);
// SHA-256 of the string's bytes as 64 lower-case hexadecimal characters.
std::string sha256Hash(std::string_view string);

// The words of the boolean tests (compared without regard to case).
bool isTrueWord(std::string_view word);
bool isBooleanWord(std::string_view word);

}  // namespace foundation::NSStringExtensions

// Character-set helpers of the string extensions, shared with callers that
// need the same reading of white space or case.
namespace foundation::text {

bool isWhiteSpaceOrNewline(char32_t c);
bool isDecimalDigit(char32_t c);
// Letters, marks and digits.
bool isAlphaNumericCharacter(char32_t c);
// The number of characters (code points) of UTF-8 text.
size_t characterCount(std::string_view string);
// The string with every character in lower case (Unicode simple mapping).
std::u32string foldCase(std::string_view string);

}  // namespace foundation::text
