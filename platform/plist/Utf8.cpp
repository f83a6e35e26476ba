/*
 * Checks and repairs UTF-8 and converts it to and from big-endian UTF-16. Checking, repairing,
 * measuring and encoding all step through the text by the result of utf8SequenceLength, so they
 * agree on what is malformed. The repair and both conversions put U+FFFD in place of malformed
 * input rather than fail. xmlSafeText scans single bytes instead and relies on text that is
 * already well-formed.
 */
#include "platform/plist/Utf8.h"

namespace platform::plist {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

void appendCodePoint(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the well-formed sequence of `length` bytes at p.
char32_t codePointAt(const unsigned char* p, std::size_t length) {
  switch (length) {
    case 1:
      return p[0];
    case 2:
      return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3:
      return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

}  // namespace

// Returns 1 to 4, or 0 if the sequence at i is malformed or cut off. i must be below s.size(),
// since the first byte is read unchecked.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past the end of a cut-off sequence.
  if (i + len > s.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < len; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return len;
}

bool isWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<std::uint8_t>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string wellFormedUtf8(std::string_view text) {
  if (isWellFormedUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = utf8SequenceLength(text, i);
    if (n == 0) {
      out += kReplacement;
      // Advances one byte only, so a valid sequence right after a bad byte is kept; a trailing E2
      // 82 becomes two replacements.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string xmlSafeText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      // EF BF BE and EF BF BF encode U+FFFE and U+FFFF, which XML 1.0 excludes. In well-formed
      // text 0xEF is always a lead byte, so this cannot match inside a character.
      out += kReplacement;
    } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) == 0xBF &&
               (static_cast<std::uint8_t>(utf8[i + 2]) == 0xBE ||
                static_cast<std::uint8_t>(utf8[i + 2]) == 0xBF)) {
      out += kReplacement;
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = utf8SequenceLength(utf8, i);
    // A malformed byte counts as one unit, matching the single U+FFFD that appendUtf16BigEndian
    // writes for it.
    units += n == 4 ? 2 : 1;
    i += n ? n : 1;
  }
  return units;
}

void appendUtf16BigEndian(std::vector<std::uint8_t>& out, std::string_view utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<std::uint8_t>(u >> 8));
    out.push_back(static_cast<std::uint8_t>(u));
  };
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = utf8SequenceLength(utf8, i);
    const char32_t c = n ? codePointAt(p + i, n) : 0xFFFD;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction: the upper bits, 0x3D, give 0xD83D and the low
      // ten, 0x200, give 0xDE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
    i += n ? n : 1;
  }
}

// Reads 2 * count bytes, as count is in 16-bit units.
std::string utf8FromUtf16BigEndian(const std::uint8_t* units, std::size_t count) {
  std::string out;
  out.reserve(count + count / 2);
  for (std::size_t i = 0; i < count; ++i) {
    char32_t u = (char32_t(units[2 * i]) << 8) | units[2 * i + 1];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t low = (char32_t(units[2 * i + 2]) << 8) | units[2 * i + 3];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    // Only unpaired surrogates still match here; the unit after a lone high one is decoded on the
    // next pass, so it is not lost.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    appendCodePoint(out, u);
  }
  return out;
}

}  // namespace platform::plist
