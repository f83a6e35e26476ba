/*
 * Finds HTML link elements in a text and turns them into attributed text.
 * attributedStringWithHyperLink walks the text from left to right and asks rangeOfLink for the
 * next link in the remainder. It copies the plain text before the link, then adds the link as
 * rendered by the HTML reader, and continues behind it.
 */
#include "foundation/extensions/AttributedStringExtensions.h"

#include <algorithm>
#include <cctype>

#include "platform/text/HtmlReader.h"

namespace foundation::NSAtributedStringExtensions {
namespace {

using platform::text::kNotFoundRange;
using platform::text::Range;

size_t findIgnoringCase(std::string_view haystack, std::string_view needle, size_t from) {
  auto it = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from), haystack.end(), needle.begin(),
                        needle.end(), [](char a, char b) {
                          // tolower is undefined for negative values other than EOF, so a char
                          // above 127 must become unsigned first.
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                        });
  return it == haystack.end() ? std::string_view::npos : static_cast<size_t>(it - haystack.begin());
}

}  // namespace

Range rangeOfLink(std::optional<std::string_view> text, Range range) {
  // The location is checked first, so the subtraction cannot wrap below zero.
  if (!text || range.location > text->size() || range.length > text->size() - range.location) {
    return kNotFoundRange;
  }
  std::string_view window = text->substr(range.location, range.length);
  size_t open = findIgnoringCase(window, "<a href", 0);
  if (open == std::string_view::npos) return kNotFoundRange;
  // Starting behind the 7 characters of "<a href" ignores any "</a>" that stands before the
  // opening tag.
  size_t close = findIgnoringCase(window, "</a>", open + 7);
  if (close == std::string_view::npos) return kNotFoundRange;
  // Both offsets count from the window's start. With open 4 and close 36 the length is 36 + 4 - 4
  // = 36, the closing tag included.
  return {range.location + open, close + 4 - open};
}

platform::text::AttributedText attributedStringWithHyperLink(std::string_view text) {
  platform::text::AttributedText result;
  size_t position = 0;
  while (position < text.size()) {
    Range link = rangeOfLink(text, {position, text.size() - position});
    if (link.location == platform::text::kNotFound) break;
    result.append(text.substr(position, link.location - position));
    std::string_view source = text.substr(link.location, link.length);
    platform::text::AttributedText rendered = platform::text::readHtml(source);
    if (rendered.length() == 0) {
      result.append(source);
    } else {
      Range all{0, rendered.length()};
      rendered.removeAttribute(platform::text::kFontAttribute, all);
      rendered.removeAttribute(platform::text::kParagraphStyleAttribute, all);
      result.append(rendered);
    }
    position = link.end();
  }
  result.append(text.substr(position));
  return result;
}

}  // namespace foundation::NSAtributedStringExtensions
