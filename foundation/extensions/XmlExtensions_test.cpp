/*
 * Checks XML building, boolean number values and sending a selector by name to a target. The XML
 * case builds one element step by step and compares the printed text, which fixes order, escaping
 * and skipped values at once. The selector case uses a small target whose running total shows
 * which calls arrived.
 */
#include "foundation/extensions/XmlExtensions.h"

#include <gtest/gtest.h>

#include "foundation/extensions/InvocationExtensions.h"
#include "foundation/extensions/NumberExtensions.h"

namespace {
using platform::Value;
using platform::xml::Node;

TEST(XmlExtensions, BuildsElementsFromValues) {
  Node root = foundation::NSXMLNodeExtensions::compactElementWithName("report");
  EXPECT_EQ(root.xmlString(), "<report/>");
  root.addAttribute(foundation::NSXMLNodeExtensions::attributeWithName("count", Value(42)));
  // The list and the blob have no attribute text and must be missing from the output, while the
  // entries before them are kept.
  platform::Dictionary attributes{{"name", "a&b"},
                                  {"flag", true},
                                  {"size", uint64_t{7}},
                                  {"list", platform::Array{1}},
                                  {"blob", Value::dataFrom("x")}};
  foundation::NSXMLElementExtensions::addAttributesfromDictionary(root, &attributes);
  foundation::NSXMLElementExtensions::addAttributesfromDictionary(root, nullptr);
  foundation::NSXMLElementExtensions::addChildren(
      root, {Node::compactElement("a"), Node::element("b"), Node::text("t")});
  // Compact "a" prints as one tag and plain "b" as a pair; the root, compact while empty, opens up
  // once it has children. The ampersand is escaped, and true prints as "1".
  EXPECT_EQ(root.xmlString(),
            "<report count=\"42\" name=\"a&amp;b\" flag=\"1\" size=\"7\"><a/><b></b>t</report>");
}

TEST(NumberExtensions, BooleanNumbers) {
  using namespace foundation::NSNumberExtensions;
  EXPECT_EQ(booleanTrue(), Value(true));
  EXPECT_TRUE(booleanFalse().isBool());
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {std::nullopt, false}, {"", false},  {"  ", false},  {"YES", true}, {"on", true},
      {"1", true},           {"2", false}, {"off", false}, {"TRUE", true}};
  for (const auto& [text, expected] : cases) {
    Value v = booleanForStringValue(text);
    // Unrecognised and null text must still give a boolean value that is false, not a null or a
    // plain number.
    EXPECT_TRUE(v.isBool());
    EXPECT_EQ(v.boolValue(), expected) << text.value_or("<nil>");
  }
}

class Counter : public foundation::SelectorTarget {
 public:
  Counter() {
    // The handler captures this object's address, so a copied Counter would carry a handler that
    // still adds to the original. A null argument adds 0.
    addMethod("add:", [this](const Value* v) { total += v ? v->intValue() : 0; });
  }
  int total = 0;
};

TEST(InvocationExtensions, SendsOnlyKnownSelectors) {
  using foundation::NSInvocationExtensions::invokeSelector;
  Counter counter;
  Value five(5);
  EXPECT_TRUE(invokeSelector("add:", &counter, &five));
  EXPECT_FALSE(invokeSelector("subtract:", &counter, &five));
  EXPECT_FALSE(invokeSelector("add:", nullptr, &five));
  // One of the three calls reached the handler: an unknown selector or a null target returns false
  // and leaves the total at 5.
  EXPECT_EQ(counter.total, 5);
}

}  // namespace
