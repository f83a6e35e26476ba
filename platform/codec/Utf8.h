#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// UTF-8 reading and writing for the whole tree. Well-formed means what the
// Unicode standard calls well-formed: no stray or cut sequences, no overlong
// forms, no encoded surrogates, nothing beyond U+10FFFF. Everything that is
// not well-formed is read one byte at a time, so each bad byte is replaced
// once; what it becomes is the caller's choice.
namespace platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

enum class Utf8Status {
  ok,
  truncated,  // well-formed so far, but the text ends inside the sequence
  illegal,
};

struct Utf8Sequence {
  char32_t codePoint;   // U+FFFD unless the status is ok
  std::uint8_t length;  // bytes taken: the sequence's, or 1 when it is not well-formed
  Utf8Status status;
};

// The character that begins at text[pos] (pos < text.size()).
Utf8Sequence decodeUtf8(std::string_view text, std::size_t pos);

// Reads the character at text[pos] and moves pos past it; U+FFFD for a byte
// that begins no well-formed sequence.
char32_t nextUtf8(std::string_view text, std::size_t& pos);

bool isWellFormedUtf8(std::string_view text);

// Whether every byte is below 0x80, a word at a time.
inline bool isAscii(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  const auto half = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  std::uint64_t seen = 0;
  if (n >= 8) {
    // Whole words, the last one overlapping the one before.
    for (std::size_t i = 0; i + 8 < n; i += 8) seen |= word(p + i);
    seen |= word(p + n - 8);
  } else if (n >= 4) {
    seen = half(p) | half(p + n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) seen |= static_cast<unsigned char>(p[i]);
  }
  return (seen & 0x8080808080808080ull) == 0;
}

// The text with every byte that begins no well-formed sequence replaced by
// `replacement`.
std::string wellFormedUtf8(std::string_view text, std::string_view replacement = kReplacementUtf8);

// Bytes at the end of the text that begin a sequence the text cuts short
// (0 to 3), for readers that get text in pieces.
std::size_t truncatedUtf8Tail(std::string_view text);

// Writes the UTF-8 form of c into out and returns its length (1 to 4). A
// surrogate or a value beyond U+10FFFF is written as U+FFFD.
std::size_t encodeUtf8(char32_t c, char out[4]);
void appendUtf8(std::string& out, char32_t c);

// Latin-1 (ISO 8859-1) text as UTF-8: every byte is the code point of its value.
std::string latin1ToUtf8(std::string_view text);

// UTF-16 as the platform's strings count it: a character beyond the basic
// plane becomes a surrogate pair. Bad bytes become U+FFFD; so does an
// unpaired surrogate on the way back.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view units);

// Well-formed UTF-8 text with the characters XML 1.0 cannot hold in any form
// (control characters other than tab, line feed and carriage return, and
// U+FFFE, U+FFFF) replaced by U+FFFD, so XML readers accept the document.
std::string xmlSafeText(std::string_view utf8);

}  // namespace platform
