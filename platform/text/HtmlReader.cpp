/*
 * Turns an HTML fragment into attributed text in one forward pass. readHtml cuts the input into
 * tags, references and runs of plain text and feeds them to a Builder, which collapses white space
 * through a pending flag and records link ranges as byte offsets into its output. The attributes
 * are set in finish(), once the string is complete. Malformed input raises no error: it is kept as
 * text or skipped.
 */
#include "platform/text/HtmlReader.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/codec/Utf8.h"

namespace platform::text {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Decodes the reference starting at html[pos] == '&'; advances pos past it.
// Unknown references stay as written.
std::string decodeReference(std::string_view html, size_t& pos) {
  // A semicolon more than 10 bytes away is taken as unrelated to this '&'. The highest code point
  // still fits: "&#1114111;" has its semicolon at distance 9.
  size_t semi = html.find(';', pos);
  if (semi == std::string_view::npos || semi - pos > 10) {
    ++pos;
    return "&";
  }
  std::string_view name = html.substr(pos + 1, semi - pos - 1);
  std::string out;
  if (!name.empty() && name[0] == '#') {
    uint32_t cp = 0;
    bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    std::string_view digits = name.substr(hex ? 2 : 1);
    bool ok = !digits.empty();
    for (char c : digits) {
      int d = std::isdigit(static_cast<unsigned char>(c))           ? c - '0'
              : hex && std::isxdigit(static_cast<unsigned char>(c)) ? std::tolower(c) - 'a' + 10
                                                                    : -1;
      // Testing cp before it is multiplied keeps the arithmetic within 32 bits: the largest result
      // is 0x10FFFF * 16 + 15.
      if (d < 0 || cp > 0x10FFFF) {
        ok = false;
        break;
      }
      cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (!ok) {
      ++pos;
      return "&";
    }
    platform::appendUtf8(out, cp == 0 ? kReplacementCharacter : cp);  // no NUL from a reference
  } else if (name == "amp") {
    out = "&";
  } else if (name == "lt") {
    out = "<";
  } else if (name == "gt") {
    out = ">";
  } else if (name == "quot") {
    out = "\"";
  } else if (name == "apos") {
    out = "'";
  } else if (name == "nbsp") {
    out = "\xC2\xA0";
  } else {
    // Moving by one byte leaves the name to the caller as ordinary text, so "&unknown;" comes out
    // unchanged.
    ++pos;
    return "&";
  }
  pos = semi + 1;
  return out;
}

// The value of attribute `wanted` inside a tag's text ("a href='x' title=y").
std::optional<std::string> tagAttribute(std::string_view tag, std::string_view wanted) {
  size_t i = 0;
  while (i < tag.size() && !isSpace(tag[i])) ++i;  // tag name
  while (i < tag.size()) {
    while (i < tag.size() && (isSpace(tag[i]) || tag[i] == '/')) ++i;
    size_t nameStart = i;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '=' && tag[i] != '/') ++i;
    std::string name = lower(tag.substr(nameStart, i - nameStart));
    while (i < tag.size() && isSpace(tag[i])) ++i;
    std::string value;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && isSpace(tag[i])) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char quote = tag[i++];
        size_t end = tag.find(quote, i);
        if (end == std::string_view::npos) end = tag.size();
        std::string_view raw = tag.substr(i, end - i);
        for (size_t p = 0; p < raw.size();) {
          if (raw[p] == '&') {
            value += decodeReference(raw, p);
          } else {
            value += raw[p++];
          }
        }
        // With an unclosed quote this lands past the end of the tag, which the loop conditions
        // tolerate.
        i = end + 1;
      } else {
        size_t start = i;
        while (i < tag.size() && !isSpace(tag[i])) ++i;
        value = std::string(tag.substr(start, i - start));
      }
    }
    // A stray '=' or trailing white space gives an empty name and ends the scan.
    if (name.empty()) break;
    if (name == wanted) return value;
  }
  return std::nullopt;
}

class Builder {
 public:
  // White space is only remembered here and written before the next visible character. In "More
  // <b>info", two spaces set the flag, the tag leaves it alone, and 'i' writes one space.
  void text(std::string_view chunk) {
    for (char c : chunk) {
      if (isSpace(c)) {
        pendingSpace_ = true;
      } else {
        flushSpace();
        out_ += c;
      }
    }
  }
  // Decoded references come through here, so a space or line end written as a reference is kept
  // and not collapsed.
  void literal(std::string_view chunk) {
    flushSpace();
    out_ += chunk;
  }
  void lineBreak() {
    pendingSpace_ = false;
    out_ += '\n';
  }
  // An anchor opened inside another ends the first, so link ranges do not overlap. The pending
  // space is written before the start is taken, which keeps it outside the link.
  void startLink(std::string href) {
    endLink();
    flushSpace();
    linkStart_ = out_.size();
    href_ = std::move(href);
  }
  void endLink() {
    if (!href_) return;
    links_.push_back({{*linkStart_, out_.size() - *linkStart_}, *href_});
    href_.reset();
    linkStart_.reset();
  }
  AttributedText finish() {
    endLink();
    AttributedText result(out_);
    for (const auto& [range, href] : links_) result.addAttribute(kLinkAttribute, href, range);
    return result;
  }

 private:
  // Space at the start of the text or of a line is dropped.
  void flushSpace() {
    if (pendingSpace_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
    pendingSpace_ = false;
  }

  std::string out_;
  bool pendingSpace_ = false;
  std::optional<size_t> linkStart_;
  std::optional<std::string> href_;
  std::vector<std::pair<Range, std::string>> links_;
};

}  // namespace

AttributedText readHtml(std::string_view html) {
  Builder builder;
  size_t pos = 0;
  while (pos < html.size()) {
    char c = html[pos];
    if (c == '<') {
      if (html.substr(pos, 4) == "<!--") {
        size_t end = html.find("-->", pos + 4);
        pos = end == std::string_view::npos ? html.size() : end + 3;
        continue;
      }
      size_t end = html.find('>', pos);
      if (end == std::string_view::npos) {
        // A '<' without any '>' after it is no tag: the rest, '<' included, becomes text.
        builder.text(html.substr(pos));
        break;
      }
      std::string_view tag = html.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      bool closing = !tag.empty() && tag[0] == '/';
      std::string_view body = closing ? tag.substr(1) : tag;
      size_t nameEnd = 0;
      while (nameEnd < body.size() && !isSpace(body[nameEnd]) && body[nameEnd] != '/') ++nameEnd;
      std::string name = lower(body.substr(0, nameEnd));
      if (name == "a") {
        if (closing) {
          builder.endLink();
        } else if (auto href = tagAttribute(body, "href")) {
          builder.startLink(*href);
        }
      } else if (name == "br" || (closing && (name == "p" || name == "div"))) {
        builder.lineBreak();
      } else if (!closing && (name == "script" || name == "style")) {
        // lower() keeps the length, so the offset found in the copy also holds in html. Reading
        // resumes at the closing tag itself, which the next round drops.
        size_t close = lower(html.substr(pos)).find("</" + name);
        pos = close == std::string::npos ? html.size() : pos + close;
      }
      continue;
    }
    if (c == '&') {
      builder.literal(decodeReference(html, pos));
      continue;
    }
    size_t next = html.find_first_of("<&", pos);
    if (next == std::string_view::npos) next = html.size();
    builder.text(html.substr(pos, next - pos));
    pos = next;
  }
  return builder.finish();
}

}  // namespace platform::text
