/*
 * Checks link search and link rendering on short literals, with ranges and attribute positions
 * worked out by hand. The rendering test looks at both the resulting string and the link attribute
 * at the edges of each link.
 */
#include "foundation/extensions/AttributedStringExtensions.h"

#include <gtest/gtest.h>

namespace {
using namespace foundation::NSAtributedStringExtensions;
using platform::text::kLinkAttribute;
using platform::text::kNotFoundRange;
using platform::text::Range;

TEST(AttributedStringExtensions, RangeOfLink) {
  // The link starts after the 4 characters of "See "; its opening tag has 28 characters, "help" 4
  // and the closing tag 4, which gives {4, 36}.
  std::string text = "See <A HREF=\"https://q.example\">help</a> now";
  Range all{0, text.size()};
  EXPECT_EQ(rangeOfLink(text, all), (Range{4, 36}));
  EXPECT_EQ(text.substr(4, 36), "<A HREF=\"https://q.example\">help</a>");
  EXPECT_EQ(rangeOfLink(text, {5, text.size() - 5}), kNotFoundRange);  // starts inside the tag
  EXPECT_EQ(rangeOfLink(text, {0, text.size() + 1}), kNotFoundRange);  // past the end
  EXPECT_EQ(rangeOfLink(std::nullopt, {0, 0}), kNotFoundRange);
  EXPECT_EQ(rangeOfLink("<a href='x'>no end", {0, 18}), kNotFoundRange);
  EXPECT_EQ(rangeOfLink("</a><a href=x>", {0, 14}), kNotFoundRange);  // close must follow the open
}

TEST(AttributedStringExtensions, LinksBecomeLinkText) {
  auto text = attributedStringWithHyperLink(
      "Read <a href=\"https://q.example/faq\">the FAQ</a> or <a href='mailto:s@q.example'>write</a>.");
  // In the result "the FAQ" covers 5 to 11 and "write" 16 to 20, so positions 0, 12 and 21 lie
  // outside the links.
  EXPECT_EQ(text.string(), "Read the FAQ or write.");
  EXPECT_FALSE(text.attributeAt(kLinkAttribute, 0));
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 5), "https://q.example/faq");
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 11), "https://q.example/faq");
  EXPECT_FALSE(text.attributeAt(kLinkAttribute, 12));
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 16), "mailto:s@q.example");
  EXPECT_FALSE(text.attributeAt(kLinkAttribute, 21));

  // A link element whose HTML has no text stays as written.
  EXPECT_EQ(attributedStringWithHyperLink("x <a href=y></a> z").string(), "x <a href=y></a> z");
  EXPECT_EQ(attributedStringWithHyperLink("plain").string(), "plain");
  EXPECT_EQ(attributedStringWithHyperLink("").string(), "");
}

}  // namespace
