/*
 * Turns attributed text into HTML one run at a time. Each run's slice is escaped, gets its line
 * breaks, and is then wrapped in a font span and, outside that, in a link. The order matters: tags
 * are added only around text that is already escaped.
 */
#include "platform/ui/qt/HtmlText.h"

#include <cstdio>

#include "platform/ui/Controls.h"

namespace platform::ui::qt {

// Working in a single pass keeps the "&" of a new entity from being escaped again: "<&" becomes
// "&lt;&amp;".
std::string escapeHtml(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Must follow the escaping, which would otherwise turn the added tag into visible text.
std::string withBreaks(const std::string& escaped) {
  std::string out;
  for (char c : escaped) {
    if (c == '\n') out += "<br/>";
    else out += c;
  }
  return out;
}

}  // namespace

std::string attributedToHtml(const text::AttributedText& text) {
  std::string out;
  for (const auto& run : text.runs()) {
    std::string part = withBreaks(escapeHtml(text.string().substr(run.range.location, run.range.length)));
    auto font = run.attributes.find(text::kFontAttribute);
    if (font != run.attributes.end()) {
      if (auto f = fontFromAttributeValue(font->second)) {
        // The fixed text, the longest "%g" number of 13 characters and "normal" fit well within 96
        // bytes.
        char style[96];
        std::snprintf(style, sizeof style, "<span style=\"font-size:%gpt;font-weight:%s\">", f->pointSize,
                      f->bold ? "bold" : "normal");
        part = style + part + "</span>";
      }
    }
    auto link = run.attributes.find(text::kLinkAttribute);
    if (link != run.attributes.end()) part = "<a href=\"" + escapeHtml(link->second) + "\">" + part + "</a>";
    out += part;
  }
  return out;
}

}  // namespace platform::ui::qt
