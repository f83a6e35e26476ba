/*
 * Follows the run list as attributes come and go, and as pieces are appended.
 */
#include "platform/text/AttributedText.h"

#include <gtest/gtest.h>

namespace {
using namespace platform::text;

TEST(AttributedText, AttributesSplitAndMergeRuns) {
  AttributedText text("hello world");
  // Covers "world", bytes 6 to 10, so offset 5 below is the space just before the link.
  text.addAttribute(kLinkAttribute, "https://x", {6, 5});
  ASSERT_EQ(text.runs().size(), 2u);
  EXPECT_EQ(text.attributeAt(kLinkAttribute, 6), "https://x");
  EXPECT_FALSE(text.attributeAt(kLinkAttribute, 5));
  text.addAttribute(kFontAttribute, "System", {0, 100});  // clipped to the text
  EXPECT_EQ(text.attributeAt(kFontAttribute, 10), "System");
  text.removeAttribute(kFontAttribute, {0, text.length()});
  text.removeAttribute(kLinkAttribute, {0, text.length()});
  // With both attributes gone the pieces are equal again and must have merged.
  ASSERT_EQ(text.runs().size(), 1u);
  EXPECT_TRUE(text.runs()[0].attributes.empty());

  AttributedText joined("a");
  joined.append("b", {{"link", "u"}});
  joined.append("c", {{"link", "u"}});
  ASSERT_EQ(joined.runs().size(), 2u);
  // "b" and "c" were appended separately but share their attributes, hence one run of length 2.
  EXPECT_EQ(joined.runs()[1].range, (Range{1, 2}));
}

}  // namespace
