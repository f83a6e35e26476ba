/*
 * Converts text between UTF-8 and UTF-16 without ever reporting an error: malformed input turns
 * into U+FFFD and conversion goes on. One direction decodes a character at a time and splits large
 * ones into surrogate pairs; the other joins pairs and writes the bytes. Valid text therefore
 * survives both directions unchanged, while malformed text does not.
 */
#include "configd/credentialcoder/Utf16.h"

#include <cstdint>

namespace credentialcoder {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at `i`, advancing `i`; malformed input (overlong forms,
// surrogates, values past U+10FFFF, cut sequences) takes one byte as U+FFFD.
char32_t nextCodePoint(std::string_view text, std::size_t& i) {
  // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative and
  // fail the comparisons and masks below.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  std::size_t extra = 0;
  char32_t value = 0;
  // Smallest value that needs this sequence length. C0 AF carries 0x2F, below 0x80, and is refused
  // as overlong.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  // i + extra is the last byte of the sequence; byte() checks no bounds, so this must precede the
  // loop.
  if (i + extra >= text.size()) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      // Steps over the lead byte only, so the byte that broke the sequence is examined again as a
      // possible start.
      ++i;
      return kReplacement;
    }
    // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += extra + 1;
  return value;
}

// Expects a value up to 0x10FFFF that is no surrogate; the callers replace unpaired surrogates
// beforehand.
void appendUtf8(std::string& out, char32_t c) {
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

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string units;
  // Enough for any input, as no byte yields more than one unit: four bytes make at most a pair, a
  // malformed byte one U+FFFD.
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = nextCodePoint(text, i);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits give D83D and its lower
      // ten DE00.
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

std::string utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      // Skips the low half, which would otherwise be read again as unpaired.
      ++i;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, u);
    }
  }
  return out;
}

}  // namespace credentialcoder
