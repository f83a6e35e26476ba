/*
 * Classifies, compares and converts UTF-8 strings and hashes their bytes. The character-set
 * helpers in the first namespace work on single code points, and the string tests walk their input
 * with nextUtf8, handing each decoded character to one of them. Caseless comparison folds both
 * sides to UTF-32 first, while the boolean words and hexadecimal digits are matched on ASCII bytes
 * alone. Apart from a locale built on first use and then only read, the functions share no
 * changing state.
 */
#include "foundation/extensions/StringExtensions.h"

#include <locale.h>
#include <openssl/evp.h>
#include <wctype.h>

#include <array>
#include <limits>

#include "platform/codec/Hex.h"
#include "platform/codec/Utf8.h"

namespace foundation::text {
namespace {

// Code points of the zero of every block of ten decimal digits in the basic
// plane (Unicode category Nd).
constexpr std::array<char32_t, 37> kDigitZeros = {
    0x0030, 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66,
    0x0DE6, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90, 0x1B50,
    0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0, 0xA9F0, 0xAA50, 0xABF0, 0xFF10};

// A UTF-8 character-class locale, made once and never changed.
locale_t utf8Locale() {
  // Initialised on the first call, which C++ makes thread-safe, and kept for the life of the
  // process. Using an explicit locale keeps the results independent of setlocale; if "C.UTF-8"
  // cannot be made, the plain "C" locale takes its place.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

// Lets a letter written as base plus accent count as alphanumeric: in "e" followed by U+0301 the
// second code point passes through the first range. The ranges are a fixed list and do not depend
// on the locale.
bool isMark(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
         (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x0900 && c <= 0x0903) ||
         (c >= 0x093A && c <= 0x094F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x3099 && c <= 0x309A) || (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

bool isWhiteSpaceOrNewline(char32_t c) {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool isDecimalDigit(char32_t c) {
  for (char32_t zero : kDigitZeros) {
    // Each block is ten consecutive code points, so the upper bound is exclusive: for zero 0x0660,
    // 0x0669 is a digit and 0x066A is not.
    if (c >= zero && c < zero + 10) return true;
  }
  return false;
}

size_t characterCount(std::string_view s) {
  size_t count = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a character counts once, at
    // its first byte: C3 A9 gives 1. Nothing is decoded or validated.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::u32string foldCase(std::string_view s) {
  std::u32string out;
  // A character takes at least one byte, so the byte length is enough room for the code points.
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = platform::nextUtf8(s, pos);
    // Maps one code point to one code point, so the result has one element per decoded character
    // and expansions such as "ß" to "ss" do not happen.
    out += static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8Locale()));
  }
  return out;
}

bool isAlphaNumericCharacter(char32_t c) {
  return iswalnum_l(static_cast<wint_t>(c), utf8Locale()) || isDecimalDigit(c) || isMark(c);
}

}  // namespace foundation::text

namespace foundation::NSStringExtensions {
namespace {

// Folds only A to Z, so the word tests do not depend on any locale. Equal length is required
// first, which also keeps the index valid for both views.
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Every word here must also be in kBooleanWords, because boolValueFor requires a match in both
// lists. Case in the tables is irrelevant, as the comparison ignores it.
constexpr std::array<std::string_view, 4> kTrueWords = {"true", "YES", "on", "1"};
constexpr std::array<std::string_view, 8> kBooleanWords = {"true", "false", "YES", "NO",
                                                           "on",   "off",   "1",   "0"};

}  // namespace

bool isTrueWord(std::string_view word) {
  for (auto w : kTrueWords) {
    if (asciiEqualsIgnoringCase(word, w)) return true;
  }
  return false;
}

bool isBooleanWord(std::string_view word) {
  for (auto w : kBooleanWords) {
    if (asciiEqualsIgnoringCase(word, w)) return true;
  }
  return false;
}

bool isNilOrEmpty(OptionalString string) { return !string || string->empty(); }

bool isNilOrWhiteSpace(OptionalString string) {
  if (!string) return true;
  for (size_t pos = 0; pos < string->size();) {
    if (!text::isWhiteSpaceOrNewline(platform::nextUtf8(*string, pos))) return false;
  }
  return true;
}

// The null test must come first, since the other two dereference. The whole string has to be the
// word: " yes" is false because nothing is trimmed.
bool boolValueFor(OptionalString string) { return string && isBooleanWord(*string) && isTrueWord(*string); }

uint64_t unsignedLongLongValue(std::string_view string) {
  size_t pos = 0;
  while (pos < string.size()) {
    // Decodes from a copy of the position, so the first character that is not white space stays
    // unread for the digit loop.
    size_t next = pos;
    if (!text::isWhiteSpaceOrNewline(platform::nextUtf8(string, next))) break;
    pos = next;
  }
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; pos < string.size() && string[pos] >= '0' && string[pos] <= '9'; ++pos) {
    auto digit = static_cast<uint64_t>(string[pos] - '0');
    // Tests before multiplying, so the arithmetic cannot wrap. With value 1844674407370955161,
    // digit 5 gives a limit of 1844674407370955161 and is accepted, reaching exactly kMax; digit 6
    // lowers the limit by one and saturates.
    if (value > (kMax - digit) / 10) return kMax;
    value = value * 10 + digit;
  }
  return value;
}

bool isDecimalDigits(std::string_view string) {
  // Without this the loop would accept the empty string, having found no character to reject.
  if (isNilOrWhiteSpace(string)) return false;
  for (size_t pos = 0; pos < string.size();) {
    if (!text::isDecimalDigit(platform::nextUtf8(string, pos))) return false;
  }
  return true;
}

bool isHexadecimalCharacters(std::string_view string) {
  if (isNilOrWhiteSpace(string)) return false;
  return string.find_first_not_of("0123456789ABCDEFabcdef") == std::string_view::npos;
}

bool isAlphaNumeric(std::string_view string) {
  // There is no blank check here, unlike the digit tests, so an empty string passes; a space fails
  // as a character.
  for (size_t pos = 0; pos < string.size();) {
    if (!text::isAlphaNumericCharacter(platform::nextUtf8(string, pos))) return false;
  }
  return true;
}

bool isBoolean(std::string_view string) { return !isNilOrWhiteSpace(string) && isBooleanWord(string); }

bool isCaseInsensitiveEqualToString(std::string_view string, std::string_view other) {
  return text::foldCase(string) == text::foldCase(other);
}

// Checks the form only: 32 bytes, each a hexadecimal digit in either case.
bool isMD5String(std::string_view string) { return string.size() == 32 && isHexadecimalCharacters(string); }

bool hasPrefixCaseInsensitiveSearch(std::string_view string, std::string_view prefix) {
  // An empty prefix would match everything in the comparison below, so it is turned away first.
  // The suffix search does the same.
  if (prefix.empty()) return false;
  std::u32string s = text::foldCase(string), p = text::foldCase(prefix);
  // Lengths are compared after folding, in code points, because upper and lower case may take
  // different numbers of bytes. The size test also keeps the subtraction in the suffix search from
  // wrapping below zero.
  return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}

bool hasSuffixCaseInsensitiveSearch(std::string_view string, std::string_view suffix) {
  if (suffix.empty()) return false;
  std::u32string s = text::foldCase(string), p = text::foldCase(suffix);
  return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

std::string sha256Hash(std::string_view string) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest failure is reported as an empty string, which no successful hash produces.
  if (EVP_Digest(string.data(), string.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return platform::hexEncode({digest, length});
}

}  // namespace foundation::NSStringExtensions
