/*
 * Escapes and unescapes URL text byte by byte, with three escaping rules that differ in what they
 * leave alone. One keeps a URL's structure and existing escapes, one keeps a path's slashes, one
 * keeps unreserved characters only. The last two escape every "%", so running them on escaped text
 * escapes it twice, while escapeUrlKeepingEscapes leaves its own output unchanged.
 */
#include "platform/codec/Url.h"

#include <cstring>

namespace platform {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool beginsEscape(std::string_view text, std::size_t at) {
  // Both digits must lie inside the text: for "%4" at 0 the test 2 < 2 fails, so nothing past the
  // end is read.
  return at + 2 < text.size() && hexValue(text[at + 1]) >= 0 && hexValue(text[at + 2]) >= 0;
}

bool mustEscape(unsigned char c) {
  // strchr would also match its terminating NUL, but c <= 0x20 has already caught zero.
  return c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr;
}

}  // namespace

std::string percentEncodeUnreserved(std::string_view text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::string escapeUrlKeepingEscapes(std::string_view url) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (std::size_t i = 0; i < url.size(); ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (mustEscape(c) || (c == '%' && !beginsEscape(url, i))) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string escapeUrlPath(std::string_view path) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char given : path) {
    const auto c = static_cast<unsigned char>(given);
    // "?", "#" and "%" are absent from the set, so "a%2Fb" becomes "a%252Fb". Zero is excluded
    // because strchr would find the terminator.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       (c != 0 && std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr);
    if (plain) {
      out += given;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0x0F];
    }
  }
  return out;
}

std::string unescapeUrl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && beginsEscape(text, i)) {
      out += static_cast<char>(hexValue(text[i + 1]) << 4 | hexValue(text[i + 2]));
      // Decoding is a single pass: "%2525" gives "%25", not "%".
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace platform
