/*
 * Pins down how attribute values present themselves: kind text, joined text, numbered parts, XML,
 * ordering and equality. Several tests put values of different kinds in one table and compare them
 * through the shared attribute_value interface, so a single loop holds them all to the same rule.
 * The joined text is more than display, since ordering runs on the kind text and then on that
 * text, and fields left out of it cannot tell two values apart. Where a field is missing from the
 * text, a test that copies or assigns a value compares that field separately.
 */
#include "updatelib/bramble/retailer/attribute_value.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using bramble::attribute_value;
using bramble::newstyle_resubscription_value;
using bramble::release_tag_value;
using bramble::resubscription_value;
using bramble::simple_value;
using bramble::subscription_value;
using bramble::supplement_value;

// write_XML only appends to a stream, so a fresh stream for each call keeps one value's fragment
// from running into the next.
std::string xml_of(const attribute_value& value) {
  std::ostringstream out;
  value.write_XML(out);
  return out.str();
}

// The version "10.2" and the base version "10" differ on purpose: the text of this value shows
// 10.2 and leaves the base version out, which equal values could not reveal.
subscription_value sample_subscription() {
  return subscription_value(subscription_value::location_list{"http://a", "http://b"}, "cat", "QAV", "10.2",
                            "10", "full");
}

TEST(AttributeValue, TextsAndKinds) {
  // The table below holds references, so each value needs a named owner that outlives the loop. A
  // make() result dereferenced inside a row would be destroyed before the loop reads it.
  const auto simple = simple_value::make("Feature X");
  const auto tag = release_tag_value::make("10.1", "beta", "Beta one");
  const auto newstyle = newstyle_resubscription_value::make("QAV", "10", "10.4");
  const auto resubscription = resubscription_value::make("http://a", "cat", "QAV", "11", "full");
  const subscription_value subscription = sample_subscription();
  const supplement_value supplement(subscription, "engine/data");

  const struct {
    const attribute_value& value;
    const char* kind;
    const char* text;
  } cases[] = {
      {*simple, "SimpleValue", "Feature X"},
      {*tag, "ReleaseTag", "10.1:beta"},
      {*newstyle, "Resubscription", "QAV : 10 : 10.4"},
      // Single location, then the separator twice; the base version is absent.
      {*resubscription, "Resubscription", "http://a :  : cat : QAV : 11 : full"},
      {subscription, "Subscription", "http://a : http://b :  : cat : QAV : 10.2 : full"},
      {supplement, "Supplement", "http://a : http://b :  : cat : QAV : 10.2 : full : engine/data"},
  };
  for (const auto& c : cases) {
    // Two rows share the kind "Resubscription", so a failure is labelled with the text, which
    // differs in every row.
    EXPECT_EQ(c.value.attribute_type(), c.kind) << c.text;
    EXPECT_EQ(c.value.to_string(), c.text);
  }
  // One kind text per kind, shared by every value of it.
  EXPECT_EQ(&simple->attribute_type(), &simple_value::make("other")->attribute_type());
  // Two different classes report this kind, and comparing addresses shows that they share one
  // string object, not two equal ones.
  EXPECT_EQ(&newstyle->attribute_type(), &resubscription->attribute_type());
}

// An empty location still takes its place in the text: nothing, then " : " after the location,
// then " : " again before the catalogue, which gives " :  : cat".
TEST(AttributeValue, EmptyLocationListHoldsOneEmptyLocation) {
  const subscription_value fromList(subscription_value::location_list{}, "cat", "QAV", "1", "", "t");
  // This has to be an ASSERT, because front() on an empty list is undefined and the test must stop
  // before reaching it.
  ASSERT_EQ(fromList.locations().size(), 1u);
  EXPECT_EQ(fromList.locations().front(), "");
  EXPECT_EQ(fromList.to_string(), " :  : cat : QAV : 1 : t");

  const subscription_value fromEmptyText("", "cat", "QAV", "1", "", "t");
  EXPECT_EQ(fromEmptyText.locations(), fromList.locations());
}

TEST(AttributeValue, ProductKeyTextsAreWidenedBytePerCharacter) {
  const subscription_value subscription("loc", "cat", "Q\xC3\xA9", "v", "b", "t");
  const auto& key = subscription.product_key();
  // Each byte becomes one wide character with its sign kept: 0xC3 is 195, and 195 - 256 = -61,
  // while 0xA9 is 169 - 256 = -87. The pair is not decoded as UTF-8, so one accented letter stays
  // two characters.
  EXPECT_EQ(key.rigid_name, (std::wstring{L'Q', static_cast<wchar_t>(-61), static_cast<wchar_t>(-87)}));
  EXPECT_EQ(key.version, L"v");
  EXPECT_EQ(key.base_version, L"b");
  EXPECT_EQ(key.version_type, L"t");
  // And narrowed back unchanged in the text.
  EXPECT_EQ(subscription.to_string(), "loc :  : cat : Q\xC3\xA9 : v : t");
}

TEST(AttributeValue, Parts) {
  const auto tag = release_tag_value::make("10.1", "beta", "Beta one");
  // make() takes the base version before the full one, but the parts give them the other way
  // round, so the "10" passed second is read back at index 2.
  const auto newstyle = newstyle_resubscription_value::make("QAV", "10", "10.4");
  const auto simple = simple_value::make("x");
  const supplement_value supplement(sample_subscription(), "p");
  const auto resubscription = resubscription_value::make(sample_subscription());

  const struct {
    const attribute_value& value;
    std::vector<std::string> parts;  // indices 0, 1, 2
  } cases[] = {
      {*tag, {"10.1", "beta", "Beta one"}},
      {*newstyle, {"QAV", "10.4", "10"}},  // 1 is the full version, 2 the base version
      {*simple, {"", "", ""}},
      {supplement, {"", "", ""}},
      {*resubscription, {"", "", ""}},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(c.value.get_part(i), c.parts[i]) << c.value.to_string() << " part " << i;
    // An index outside 0 to 2 gives an empty text and no error, on the negative side as well as
    // past the end.
    for (const int outside : {-1, 3, 1000, -1000}) EXPECT_EQ(c.value.get_part(outside), "");
  }
}

// The kind decides first: simple_value "" sorts after the resubscription "C : 1 : 1" although its
// own text is shorter. "ReleaseTag" precedes "Resubscription" at the third letter, and
// "Subscription" precedes "Supplement" at b before p.
TEST(AttributeValue, OrderingByKindTextThenText) {
  // Ascending by the byte order of the kind texts, then of the texts.
  const std::vector<bramble::shared_ptr<attribute_value>> ascending = {
      release_tag_value::make("9", "z", ""),
      newstyle_resubscription_value::make("A", "1", "1"),   // "A : 1 : 1"
      resubscription_value::make("B", "c", "r", "v", "t"),  // "B :  : c..."
      newstyle_resubscription_value::make("C", "1", "1"),
      simple_value::make(""),
      simple_value::make("A"),
      simple_value::make("a"),
      simple_value::make("ab"),
      simple_value::make("\x7F"),
      simple_value::make("\x80"),  // bytes compare unsigned
      bramble::shared_ptr<attribute_value>(new subscription_value(sample_subscription())),
      supplement_value::make(sample_subscription(), "a"),
  };
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      const auto& a = *ascending[i];
      const auto& b = *ascending[j];
      // The position in the list is the expected rank, so a new value must be inserted at its
      // sorted place. Where i equals j, this checks that a value is not less than itself.
      EXPECT_EQ(a < b, i < j) << a.to_string() << " < " << b.to_string();
      EXPECT_EQ(a == b, i == j) << a.to_string() << " == " << b.to_string();
    }
  }
}

TEST(AttributeValue, FieldsOutsideTheTextDoNotTellValuesApart) {
  const subscription_value base10("l", "c", "r", "v", "10", "t");
  const subscription_value base11("l", "c", "r", "v", "11", "t");
  // Both texts are "l :  : c : r : v : t", without the 10 or the 11. The cast makes this a
  // comparison of attribute_value.
  EXPECT_TRUE(static_cast<const attribute_value&>(base10) == base11);
  EXPECT_TRUE(*resubscription_value::make(base10) == *resubscription_value::make(base11));

  // Labels: equal by both the shared rule and the release-tag rule.
  const auto one = release_tag_value::make("10", "beta", "One");
  const auto two = release_tag_value::make("10", "beta", "Two");
  EXPECT_FALSE(*one < *two);
  EXPECT_FALSE(*two < *one);
  EXPECT_TRUE(*one == *two);
}

TEST(AttributeValue, ReleaseTagEqualityComparesFieldsNotTexts) {
  // Both read "a:b:c", so they order as equal, yet they are different tags.
  const auto first = release_tag_value::make("a:b", "c", "");
  const auto second = release_tag_value::make("a", "b:c", "");
  EXPECT_FALSE(*first < *second);
  EXPECT_FALSE(*second < *first);
  // Being equal under < is therefore weaker than ==. An ordered container that sorts by < would
  // keep just one of these two tags, although == tells them apart.
  EXPECT_FALSE(*first == *second);

  // A release tag is never equal to a value of another kind, and a copy is.
  EXPECT_FALSE(*first == *simple_value::make("a:b:c"));
  EXPECT_TRUE(*release_tag_value::make(*first) == *first);
  // Equality ignores the label, so the copied label needs a check of its own.
  EXPECT_EQ(release_tag_value::make(*first)->label(), first->label());
}

TEST(AttributeValue, DecodePathKeepsForwardSlashes) {
  // Both ways of building a supplement, from separate texts and from a subscription with a path,
  // turn backslashes into forward slashes.
  const supplement_value seven("l", "c", "r", "v", "b", "t", "a\\b\\c");
  const auto made = supplement_value::make(sample_subscription(), "x\\y/z");
  EXPECT_EQ(seven.decode_path(), "a/b/c");
  EXPECT_EQ(made->decode_path(), "x/y/z");
  EXPECT_NE(made->to_string().find(" : x/y/z"), std::string::npos);
  EXPECT_NE(xml_of(*made).find("<decode_path>x/y/z</decode_path>"), std::string::npos);

  // Copies keep every field.
  const supplement_value copy = seven;
  EXPECT_EQ(copy.to_string(), seven.to_string());
  // The text omits the base version, so comparing texts alone would miss its loss in the copy.
  EXPECT_EQ(copy.subscription().product_key(), seven.subscription().product_key());
}

TEST(AttributeValue, XmlFragments) {
  const std::string key =
      "<product_key><rigid_name>QAV</rigid_name><version type=\"full\">10.2</version>"
      "<base_version>10</base_version></product_key>";
  // A subscription writes this fragment bare, while resubscription and supplement wrap the same
  // fragment in a value element, so three rows build on it.
  const std::string warehouse =
      "<warehouse><location>http://a</location><location>http://b</location>"
      "<catalogue>cat</catalogue></warehouse>" +
      key;
  // The rows own finished strings, so the values may be temporaries here; each one lives until its
  // xml_of call has returned.
  const struct {
    std::string xml;
    std::string expected;
  } cases[] = {
      {xml_of(*simple_value::make("a<b&c")), "<value type=\"simple\">a<b&c</value>"},
      {xml_of(*release_tag_value::make("10", "beta", "B")),
       "<value type=\"releasetag\"><base_version>10</base_version><tag>beta</tag><label>B</label></value>"},
      {xml_of(sample_subscription()), warehouse},
      {xml_of(*resubscription_value::make(sample_subscription())),
       "<value type=\"resubscription\">" + warehouse + "</value>"},
      {xml_of(*newstyle_resubscription_value::make("QAV", "10", "10.4")),
       "<value type=\"resubscription\"><product_line>QAV</product_line><base_version>10</base_version>"
       "<full_version>10.4</full_version></value>"},
      {xml_of(*supplement_value::make(sample_subscription(), "d")),
       "<value type=\"supplement\">" + warehouse + "<decode_path>d</decode_path></value>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.xml, c.expected);
}

TEST(AttributeValue, SubscriptionAssignmentCopiesEverything) {
  subscription_value working;
  // A default-constructed subscription has no location at all, unlike one built from an empty
  // list, which holds one empty location.
  EXPECT_TRUE(working.locations().empty());
  working = sample_subscription();
  EXPECT_EQ(working.to_string(), sample_subscription().to_string());
  EXPECT_EQ(working.product_key().base_version, L"10");
}

}  // namespace
