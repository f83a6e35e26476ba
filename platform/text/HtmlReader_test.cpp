/*
 * Checks readHtml from its input to the resulting string and link attributes, with small fragments
 * that mix tags, references and white space.
 */
#include "platform/text/HtmlReader.h"

#include <gtest/gtest.h>

namespace {
using namespace platform::text;

TEST(HtmlReader, AnchorsBecomeLinks) {
  AttributedText text = readHtml("<A HREF=\"https://q.example/a?b=1&amp;c=2\">More  <b>info</b></a>");
  EXPECT_EQ(text.string(), "More info");
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 0), "https://q.example/a?b=1&c=2");
  // Index 8 is the last character of "More info", so the link spans the nested tag.
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 8), "https://q.example/a?b=1&c=2");

  AttributedText unquoted = readHtml("<a href=x>go</a> on");
  EXPECT_EQ(unquoted.string(), "go on");
  EXPECT_EQ(unquoted.attributeAt(kLinkAttribute, 1), "x");
  // Index 3 is 'o' of "on"; the space at 2 was still pending when the link ended.
  EXPECT_FALSE(unquoted.attributeAt(kLinkAttribute, 3));
}

TEST(HtmlReader, DecodesReferencesAndBreaks) {
  EXPECT_EQ(readHtml("a&lt;b&#62;&#x41;&unknown;<br>c").string(), "a<b>A&unknown;\nc");
  EXPECT_EQ(readHtml("<p>one</p><p>two</p>").string(), "one\ntwo\n");
  EXPECT_EQ(readHtml("<a href='x'></a>").string(), "");
  EXPECT_EQ(readHtml("x <unclosed").string(), "x <unclosed");
}

}  // namespace
