/*
 * Converts between UTF-8, UTF-16 and Latin-1 and repairs malformed text. decodeUtf8 judges the
 * sequences; the checking, replacing and UTF-16 functions step through the text by the length it
 * returns, which is at least 1, so their loops end. Code points become UTF-8 through encodeUtf8,
 * which replaces what UTF-8 cannot hold. xmlSafeText looks at bytes alone and relies on
 * well-formed input.
 */
#include "platform/codec/Utf8.h"

namespace platform {

namespace {

// Both take one byte, so reading resumes right after the bad lead and the bytes behind it are
// judged on their own.
constexpr Utf8Sequence kIllegal{kReplacementCharacter, 1, Utf8Status::illegal};
constexpr Utf8Sequence kTruncated{kReplacementCharacter, 1, Utf8Status::truncated};

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

Utf8Sequence decodeUtf8(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {lead, 1, Utf8Status::ok};
  std::uint8_t length;
  char32_t value;
  // The second byte's range excludes overlong forms, surrogates and values
  // beyond U+10FFFF, so a sequence that passes is well-formed.
  std::uint8_t low = 0x80, high = 0xBF;
  // C0 and C1 could only begin overlong forms of values below 0x80, so two-byte leads start at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F;
    // E0 A0 80 is 0x20 << 6 = 0x800, the first value that needs three bytes; ED A0 would begin the
    // surrogates at 0xD800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07;
    // F0 90 starts at 0x10000 and F4 8F ends at 0x10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kIllegal;
  }
  for (std::uint8_t k = 1; k < length; ++k) {
    // Tested byte by byte, so an illegal byte before the end wins over the cut: E0 80 is illegal,
    // while E0 A0 is truncated.
    if (pos + k >= text.size()) return kTruncated;
    const std::uint8_t b = byte(k);
    if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return kIllegal;
    // For E2 82 AC the value goes from 0x2 to 0x2 << 6 | 0x02 = 0x82, then 0x82 << 6 | 0x2C =
    // 0x20AC.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, length, Utf8Status::ok};
}

char32_t nextUtf8(std::string_view text, std::size_t& pos) {
  const Utf8Sequence sequence = decodeUtf8(text, pos);
  pos += sequence.length;
  return sequence.codePoint;
}

bool isWellFormedUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decodeUtf8(text, i);
    if (sequence.status != Utf8Status::ok) return false;
    i += sequence.length;
  }
  return true;
}

std::string wellFormedUtf8(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence sequence = decodeUtf8(text, i);
    if (sequence.status == Utf8Status::ok) {
      out.append(text.substr(i, sequence.length));
    } else {
      out.append(replacement);
    }
    i += sequence.length;
  }
  return out;
}

std::size_t truncatedUtf8Tail(std::string_view text) {
  // Three bytes back are enough, as a sequence has at most four and a cut one lacks at least one.
  // For F0 9F 98 the scan skips 98 and 9F, finds F0 truncated and returns 3.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const std::size_t pos = text.size() - back;
    if ((static_cast<std::uint8_t>(text[pos]) & 0xC0) == 0x80) continue;  // a continuation byte
    return decodeUtf8(text, pos).status == Utf8Status::truncated ? back : 0;
  }
  return 0;
}

std::size_t encodeUtf8(char32_t c, char out[4]) {
  if (c > 0x10FFFF || isSurrogate(c)) c = kReplacementCharacter;
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void appendUtf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encodeUtf8(c, bytes));
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  // The cast keeps a signed char from widening to a huge value, which encodeUtf8 would turn into
  // U+FFFD.
  for (const char c : text) appendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = nextUtf8(text, i);
    if (c >= 0x10000) {
      // For 0x1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its low ten, 0x200,
      // give DE00.
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  return units;
}

std::string utf16ToUtf8(std::u16string_view units) {
  const auto isHigh = [](char16_t u) { return u >= 0xD800 && u <= 0xDBFF; };
  const auto isLow = [](char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; };
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (isHigh(u) && i + 1 < units.size() && isLow(units[i + 1])) {
      appendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else {
      appendUtf8(out, u);  // a lone surrogate is written as U+FFFD
    }
  }
  return out;
}

std::string xmlSafeText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      out += kReplacementUtf8;
    } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<std::uint8_t>(utf8[i + 1]) == 0xBF &&
               (static_cast<std::uint8_t>(utf8[i + 2]) == 0xBE ||
                static_cast<std::uint8_t>(utf8[i + 2]) == 0xBF)) {
      // EF BF BE and EF BF BF encode U+FFFE and U+FFFF. One replacement stands for all three
      // bytes; the loop's own step passes the third.
      out += kReplacementUtf8;
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace platform
