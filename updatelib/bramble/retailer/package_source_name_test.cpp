/*
 * Checks the splitting and joining of package source names, single and composite, mostly from
 * tables of literal texts. Each single name is parsed, encoded and parsed again, and each
 * composite is taken apart and rebuilt from its elements, so the two directions are held against
 * each other. The refusal cases compare the whole message, which makes its wording part of the
 * tested behaviour.
 */
#include "updatelib/bramble/retailer/package_source_name.h"

#include <gtest/gtest.h>

#include <list>
#include <stdexcept>
#include <string>

#include "updatelib/QUL/TextConversion.h"

namespace {

using bramble::composite_package_source_name;
using bramble::package_source_name;

struct name_case {
  const wchar_t* encoded;
  const wchar_t* type;
  const wchar_t* location;
  const wchar_t* extra;
  // Differs from encoded where the input has fewer than two bars: "a|b" comes back as "a|b|b".
  const wchar_t* reencoded;  // the encoding of the parsed parts
};

TEST(PackageSourceNameTest, ParsesAndEncodes) {
  // In the row with braces the inner bars belong to the location, because the split looks at the
  // first and the last bar alone.
  const name_case cases[] = {
      {L"file|/tmp/w|", L"file", L"/tmp/w", L"", L"file|/tmp/w|"},
      {L"content_derived_name|{http|a|}{file|b|}|", L"content_derived_name", L"{http|a|}{file|b|}", L"",
       L"content_derived_name|{http|a|}{file|b|}|"},
      {L"root|quarix:1|x", L"root", L"quarix:1", L"x", L"root|quarix:1|x"},
      {L"||", L"", L"", L"", L"||"},
      {L"a||", L"a", L"", L"", L"a||"},
      // One bar: location and extra are both the text after it.
      {L"a|b", L"a", L"b", L"b", L"a|b|b"},
      // No bar: every part is the whole text.
      {L"abc", L"abc", L"abc", L"abc", L"abc|abc|abc"},
      {L"", L"", L"", L"", L"||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.encoded));
    const package_source_name name(std::wstring{c.encoded});
    EXPECT_EQ(name.type, c.type);
    EXPECT_EQ(name.location, c.location);
    EXPECT_EQ(name.extra, c.extra);
    EXPECT_EQ(name.encoded_name(), c.reencoded);
    // The encoded text has its two bars, so a second parse is stable: "abc|abc|abc" gives the same
    // three parts as "abc" did.
    EXPECT_EQ(package_source_name(name.encoded_name()), name);
  }
}

TEST(PackageSourceNameTest, EmptyNameAndComparison) {
  EXPECT_TRUE(package_source_name().empty());
  EXPECT_EQ(package_source_name().encoded_name(), L"||");
  EXPECT_FALSE(package_source_name(L"", L"", L"x").empty());
  EXPECT_EQ(package_source_name(L"file", L"/w", L""), package_source_name(std::wstring(L"file|/w|")));
  // Letter case counts.
  EXPECT_FALSE(package_source_name(L"file", L"/w", L"") == package_source_name(L"File", L"/w", L""));
  EXPECT_FALSE(package_source_name(L"file", L"/w", L"") == package_source_name(L"file", L"/W", L""));
}

struct composite_case {
  const wchar_t* text;
  std::list<std::wstring> elements;
};

TEST(CompositeNameTest, ParsesElementsWithInnerBraces) {
  // An empty text has no elements, but "{}" has one empty element. In "x{a}y" the outer text is
  // dropped, so that row cannot be rebuilt as it stood and the last check of the loop expects
  // "{a}" for it.
  const composite_case cases[] = {
      {L"", {}},
      {L"{a}{b{c}}", {L"a", L"b{c}"}},
      {L"x{a}y", {L"a"}},
      {L"{http|a|}{file|b|}", {L"http|a|", L"file|b|"}},
      {L"{content_derived_name|{http|a|}{file|b|}|}", {L"content_derived_name|{http|a|}{file|b|}|"}},
      {L"{}", {L""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utils::WideToNarrow(c.text));
    const composite_package_source_name composite{std::wstring(c.text)};
    EXPECT_EQ(composite.composite_name(), c.text);
    // Filled beforehand to show that parse clears the list before adding to it.
    std::list<std::wstring> elements{L"left over"};
    composite.parse(elements);
    EXPECT_EQ(elements, c.elements);
    // Each element rebuilds the same text.
    EXPECT_EQ(composite_package_source_name(elements).composite_name(), c.text[0] == L'x' ? L"{a}" : c.text);
  }
}

TEST(CompositeNameTest, RefusesUnbalancedBraces) {
  // The first two rows fail at the closing brace that comes too early, the last two at the end of
  // the text with a depth of 1 left over, hence the two messages.
  const std::pair<const wchar_t*, const char*> cases[] = {
      {L"}{", "Braces out of order in composite package source: }{"},
      {L"{a}}", "Braces out of order in composite package source: {a}}"},
      {L"{a", "Unbalanced composite package source name {a"},
      {L"{{a}", "Unbalanced composite package source name {{a}"},
  };
  for (const auto& [text, message] : cases) {
    try {
      composite_package_source_name composite{std::wstring(text)};
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted " << utils::WideToNarrow(text);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST(CompositeNameTest, BuildsFromNames) {
  composite_package_source_name composite;
  EXPECT_EQ(composite.composite_name(), L"");
  composite.add(package_source_name(L"file", L"/w", L""));
  EXPECT_EQ(composite.composite_name(), L"{file|/w|}");
  composite.add(package_source_name(L"http", L"http://h/u", L"e"));
  EXPECT_EQ(composite.composite_name(), L"{file|/w|}{http|http://h/u|e}");

  std::list<std::wstring> elements;
  composite.parse(elements);
  ASSERT_EQ(elements.size(), 2u);
  // The element comes back without its outer braces and can be parsed as a single name at once.
  EXPECT_EQ(package_source_name(elements.back()), package_source_name(L"http", L"http://h/u", L"e"));

  // Built from a list without checking.
  EXPECT_EQ(composite_package_source_name(std::list<std::wstring>{L"a", L"}"}).composite_name(), L"{a}{}}");
}

}  // namespace
