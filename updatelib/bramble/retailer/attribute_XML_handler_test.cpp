/*
 * Feeds small attributes documents through a real parser into a local_attribute_set and checks
 * which attributes and value texts come out. Most cases go through check_cases, which parses one
 * document, looks up the one attribute it should produce and compares the texts from to_string().
 * Values come back in set order, so the expected lists are sorted by bytes and not by document
 * position. Where the text leaves something out, such as a label, a base version or the class of a
 * value, the tests look at the value objects themselves.
 */
#include "updatelib/bramble/retailer/attribute_XML_handler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/exception.h"
#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

using bramble::local_attribute_set;

// The handler writes straight into the caller's set, so attributes completed before a parse error
// are still there after the exception leaves this function. The error tests depend on that.
void parse(const std::string& document, local_attribute_set& set) {
  bramble::attribute_XML_handler handler(set);
  XML_parser parser(handler, nullptr);
  std::istringstream in(document);
  parser.read_and_parse_stream(in);
}

// Reduces each value to its to_string() text, so fields missing from that text cannot be checked
// here: a release tag's label or a subscription's base version needs a look at the value.
std::vector<std::string> texts(const local_attribute_set& set, const std::string& name) {
  bramble::product_attribute::value_vector values;
  set.attribute_by_name(name).copy_values(values);
  std::vector<std::string> result;
  for (const auto& value : values) result.push_back(value->to_string());
  return result;
}

// A document holding one attribute, and the texts of its values in set order.
struct attribute_case {
  // Label printed when a check fails; it plays no part in the parsing. The key looked up in the
  // set is the field named attribute.
  const char* name;
  std::string document;
  std::string attribute;
  std::vector<std::string> values;
};

// ASSERT_TRUE returns from this function, so a missing attribute also skips the cases after it,
// while a failed EXPECT lets the loop go on. The size check catches documents that create more
// attributes than the one expected. Every case starts with an empty set, so nothing carries over
// between them.
void check_cases(const std::vector<attribute_case>& cases) {
  for (const auto& c : cases) {
    local_attribute_set set;
    parse(c.document, set);
    ASSERT_TRUE(set.has_attribute(c.attribute)) << c.name;
    EXPECT_EQ(set.attributes().size(), 1u) << c.name;
    EXPECT_EQ(texts(set, c.attribute), c.values) << c.name;
  }
}

// Name and content are pasted in as they stand. This lets cases pass markup, entities or CDATA as
// content, but a literal & or < must already be escaped by the caller.
std::string attribute(const std::string& name, const std::string& content) {
  return "<Attributes><Attribute name=\"" + name + "\">" + content + "</Attribute></Attributes>";
}

TEST(AttributeXmlHandler, ReadsEveryKindOfAttribute) {
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<Attributes>
  <Ignored><Feature>outside any attribute</Feature></Ignored>
  <Attribute name="Features"><Feature>b</Feature><Feature>a</Feature></Attribute>
  <Attribute name="ReleaseTags">
    <ReleaseTag><BaseVersion>10</BaseVersion><Tag>beta</Tag><Label>Beta</Label></ReleaseTag>
    <Enum>gamma</Enum>
  </Attribute>
  <Attribute name="Resubscription">
    <SubscriptionSpec><Repository>http://r</Repository><Warehouse>w</Warehouse><RigidName>QAV</RigidName><VersionSpec type="full">11</VersionSpec></SubscriptionSpec>
  </Attribute>
  <Attribute name="Resubscriptions">
    <Resubscription><ProductLine>QAV</ProductLine><BaseVersion>10</BaseVersion><FullVersion>10.4</FullVersion></Resubscription>
  </Attribute>
  <Attribute name="Supplements">
    <Supplement><Repository>http://a</Repository><Repository>http://b</Repository><Warehouse>w</Warehouse><ProductLine>DATA</ProductLine><Tag>t1</Tag><BaseVersion>5</BaseVersion><VersionSpec type="tag">ignored</VersionSpec><DecodePath>data\engine</DecodePath></Supplement>
  </Attribute>
</Attributes>)";
  local_attribute_set set;
  parse(document, set);

  // Five Attribute elements give five entries; the Feature inside Ignored lies outside any
  // attribute and adds nothing.
  EXPECT_EQ(set.attributes().size(), 5u);
  EXPECT_EQ(texts(set, "Features"), (std::vector<std::string>{"a", "b"}));  // set order, not document order
  // The byte '1' sorts before ':', so the tag with a base version comes before the bare Enum,
  // whose empty base version makes its text start with the colon. The values[0] check below relies
  // on this order.
  EXPECT_EQ(texts(set, "ReleaseTags"), (std::vector<std::string>{"10:beta", ":gamma"}));
  // The two separators in a row are normal: one follows the location, the next opens the catalogue
  // part.
  EXPECT_EQ(texts(set, "Resubscription"), (std::vector<std::string>{"http://r :  : w : QAV : 11 : full"}));
  EXPECT_EQ(texts(set, "Resubscriptions"), (std::vector<std::string>{"QAV : 10 : 10.4"}));
  // Shows what ends up in the version slot: the Tag text t1, not the text of VersionSpec, which
  // supplies just its type. The backslash in the decode path has become a slash.
  EXPECT_EQ(texts(set, "Supplements"),
            (std::vector<std::string>{"http://a : http://b :  : w : DATA : t1 : tag : data/engine"}));

  // The kinds and the fields that the texts leave out.
  bramble::product_attribute::value_vector values;
  set.attribute_by_name("ReleaseTags").copy_values(values);
  EXPECT_EQ(values[0]->get_part(2), "Beta");
  // Emptied before reuse, so that values[0] belongs to the attribute fetched next and not to the
  // one before.
  values.clear();
  set.attribute_by_name("Supplements").copy_values(values);
  const auto* supplement = dynamic_cast<const bramble::supplement_value*>(values[0].get());
  ASSERT_NE(supplement, nullptr);
  // The base version 5 is absent from the supplement's text, so it is read from the product key,
  // which holds wide strings.
  EXPECT_EQ(supplement->subscription().product_key().base_version, L"5");
  values.clear();
  set.attribute_by_name("Resubscriptions").copy_values(values);
  // Both resubscription classes report the same kind text, so attribute_type() could not tell them
  // apart; the cast can.
  EXPECT_NE(dynamic_cast<const bramble::newstyle_resubscription_value*>(values[0].get()), nullptr);
}

TEST(AttributeXmlHandler, SimpleValues) {
  // An attribute without usable values is still stored, with an empty list, whereas an empty value
  // element counts as one empty text. The ten element names come back as 1, 10, 2 and so on
  // because texts compare by bytes, not as numbers. The entity and CDATA case expects one joined
  // value however the parser splits the text.
  check_cases({
      {"no name attribute", "<A><Attribute><Name>x</Name></Attribute></A>", "", {"x"}},
      {"every value element name",
       attribute("All",
                 "<Str1024>1</Str1024><Enum>2</Enum><Feature>3</Feature><Lifestage>4</Lifestage>"
                 "<Platform>5</Platform><Role>6</Role><TargetType>7</TargetType><QAVLine>8</QAVLine>"
                 "<Name>9</Name><VersionNumber>10</VersionNumber>"),
       "All",
       {"1", "10", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {"wrapped values count for nothing",
       attribute("Features", "<W><Feature>a</Feature><Feature>b</Feature></W>"),
       "Features",
       {}},
      {"empty value element", attribute("Name", "<Name/>"), "Name", {""}},
      {"equal values stored once", attribute("Roles", "<Role>r</Role><Role>r</Role>"), "Roles", {"r"}},
      {"other elements and loose text ignored",
       attribute("Roles", "loose<Other>o</Other><role>x</role>"),
       "Roles",
       {}},
      {"text inside a nested element is not collected",
       attribute("Name", "<Name>a<b>hidden</b>c</Name>"),
       "Name",
       {"ac"}},
      {"text in pieces and entities",
       attribute("Name", "<Name>a&amp;b<![CDATA[<c>]]></Name>"),
       "Name",
       {"a&b<c>"}},
      {"UTF-8 bytes unchanged", attribute("Name", "<Name>\xC3\xA9</Name>"), "Name", {"\xC3\xA9"}},
  });
}

TEST(AttributeXmlHandler, AttributesOfOneNameMerge) {
  local_attribute_set set;
  parse(
      "<A><Attribute name=\"Line\"><Name>A</Name></Attribute><Attribute name=\"Line\"><Name>B</Name>"
      "<Name>A</Name></Attribute></A>",
      set);
  // The second element adds to the attribute already in the set instead of replacing it, and the
  // repeated A is stored once.
  EXPECT_EQ(texts(set, "Line"), (std::vector<std::string>{"A", "B"}));
  // value_by_name is for attributes with a single value; with A and B both present it throws.
  EXPECT_THROW(set.value_by_name("Line"), bramble::detailed_exception);
}

TEST(AttributeXmlHandler, AttributeNameIsNarrowedBytePerCharacter) {
  local_attribute_set set;
  // The name reaches the handler as a wide string, yet the lookup succeeds with the same two UTF-8
  // bytes that the document holds.
  parse("<A><Attribute name=\"n\xC3\xA9\"><Name>x</Name></Attribute></A>", set);
  EXPECT_TRUE(set.has_attribute("n\xC3\xA9"));
}

TEST(AttributeXmlHandler, ReleaseTags) {
  // In the unfinished tag case the Enum takes base version 1, giving 1:e, and leaves the fields
  // empty, so the closing ReleaseTag still adds a value whose text is a lone colon. Elsewhere a
  // finished tag clears its fields: the second one gives :u and not 1:u.
  check_cases({
      {"without label",
       attribute("ReleaseTags", "<ReleaseTag><BaseVersion>1</BaseVersion><Tag>t</Tag></ReleaseTag>"),
       "ReleaseTags",
       {"1:t"}},
      {"bare enum", attribute("ReleaseTags", "<Enum>t</Enum>"), "ReleaseTags", {":t"}},
      {"fields do not carry over",
       attribute("ReleaseTags",
                 "<ReleaseTag><BaseVersion>1</BaseVersion><Tag>t</Tag></ReleaseTag>"
                 "<ReleaseTag><Tag>u</Tag></ReleaseTag>"),
       "ReleaseTags",
       {"1:t", ":u"}},
      {"an unfinished tag lends its base version to an enum",
       attribute("ReleaseTags", "<ReleaseTag><BaseVersion>1</BaseVersion><Enum>e</Enum></ReleaseTag>"),
       "ReleaseTags",
       {"1:e", ":"}},
      {"text outside fields ignored",
       attribute("ReleaseTags", "<ReleaseTag>x<Tag>t</Tag>y</ReleaseTag>"),
       "ReleaseTags",
       {":t"}},
  });
}

TEST(AttributeXmlHandler, Resubscriptions) {
  // The blank after Repository becomes part of the warehouse, hence " w" with three blanks in a
  // row in the expected text. In the carry-over case the second VersionSpec has no type, and the
  // earlier t is dropped rather than kept, although repository, warehouse and name stay. The
  // second newstyle element lacks a BaseVersion and takes 10 from the first.
  check_cases({
      {"white space between children starts the next field",
       attribute("Resubscription",
                 "<SubscriptionSpec><Repository>r</Repository> <Warehouse>w</Warehouse>"
                 "<RigidName>n</RigidName><VersionSpec>v</VersionSpec></SubscriptionSpec>"),
       "Resubscription",
       {"r :  :  w : n : v : "}},
      {"fields carry over to the next spec",
       attribute(
           "Resubscription",
           "<SubscriptionSpec><Repository>r</Repository><Warehouse>w</Warehouse><RigidName>n</RigidName>"
           "<VersionSpec type=\"t\">1</VersionSpec></SubscriptionSpec>"
           "<SubscriptionSpec><VersionSpec>2</VersionSpec></SubscriptionSpec>"),
       "Resubscription",
       {"r :  : w : n : 1 : t", "r :  : w : n : 2 : "}},
      {"newstyle fields carry over",
       attribute(
           "Resubscriptions",
           "<Resubscription><ProductLine>L</ProductLine><BaseVersion>10</BaseVersion>"
           "<FullVersion>10.1</FullVersion></Resubscription>"
           "<Resubscription><ProductLine>M</ProductLine><FullVersion>10.2</FullVersion></Resubscription>"),
       "Resubscriptions",
       {"L : 10 : 10.1", "M : 10 : 10.2"}},
  });
}

TEST(AttributeXmlHandler, SubscriptionSpecWithoutChildrenAddsTheUnchangedSubscription) {
  local_attribute_set set;
  parse(attribute("Resubscription", "<SubscriptionSpec>text</SubscriptionSpec>"), set);
  bramble::product_attribute::value_vector values;
  set.attribute_by_name("Resubscription").copy_values(values);
  ASSERT_EQ(values.size(), 1u);
  const auto* resubscription = dynamic_cast<const bramble::resubscription_value*>(values[0].get());
  ASSERT_NE(resubscription, nullptr);
  // An empty location list shows that the subscription is still in its default state: both
  // constructors that take locations would have left at least one entry, if only an empty one.
  EXPECT_TRUE(resubscription->subscription().locations().empty());
}

TEST(AttributeXmlHandler, Supplements) {
  // The second supplement has no Repository, and its text starts with a separator because one
  // empty location stands in for the missing list. It sorts first, since a blank comes before 'a'.
  // Warehouse, version and decode path are inherited from the first.
  check_cases({
      {"decode path carries over, repositories start again",
       attribute("Supplements",
                 "<Supplement><Repository>a</Repository><Repository>b</Repository><Warehouse>w</Warehouse>"
                 "<ProductLine>P</ProductLine><VersionNumber>1.0</VersionNumber><DecodePath>d\\e</DecodePath>"
                 "</Supplement><Supplement><ProductLine>Q</ProductLine></Supplement>"),
       "Supplements",
       {" :  : w : Q : 1.0 :  : d/e", "a : b :  : w : P : 1.0 :  : d/e"}},
      {"version type from the VersionSpec attribute only",
       attribute("Supplements",
                 "<Supplement><VersionSpec type=\"tag\">x</VersionSpec><Tag>t</Tag></Supplement>"),
       "Supplements",
       {" :  :  :  : t : tag : "}},
      {"elements outside a supplement ignored",
       attribute("Supplements",
                 "<Repository>r</Repository><Supplement><ProductLine>P</ProductLine></Supplement>"),
       "Supplements",
       {" :  :  : P :  :  : "}},
  });
}

TEST(AttributeXmlHandler, MalformedDocumentKeepsTheAttributesBeforeTheError) {
  local_attribute_set set;
  // The mismatched end tag stops the parse while V is still open. An attribute enters the set when
  // its element ends, so Line is kept and V never appears.
  EXPECT_THROW(
      parse("<A><Attribute name=\"Line\"><Name>Q</Name></Attribute><Attribute name=\"V\"><Name>1</Nam>", set),
      XML_exception);
  EXPECT_EQ(set.attributes().size(), 1u);
  EXPECT_EQ(set.value_by_name("Line"), "Q");

  local_attribute_set truncated;
  // Here the input stops in the middle of a start tag, with the same outcome for the finished
  // attribute.
  EXPECT_THROW(parse("<A><Attribute name=\"Line\"><Name>Q</Name></Attribute><Attribute", truncated),
               XML_exception);
  EXPECT_EQ(truncated.value_by_name("Line"), "Q");
}

TEST(AttributeXmlHandler, NestedAttributeDoesNotCorruptTheSet) {
  local_attribute_set set;
  parse(
      "<A><Attribute name=\"Outer\"><Name>o</Name><Attribute name=\"Inner\"><Name>i</Name></Attribute>"
      "<Name>late</Name></Attribute><Attribute name=\"Next\"><Name>n</Name></Attribute></A>",
      set);
  // Inner holds just its own value: neither the o read before it nor the late one after it leaks
  // in. Outer is lost altogether, and Next shows that reading recovers once the nesting is over.
  EXPECT_EQ(texts(set, "Inner"), (std::vector<std::string>{"i"}));
  EXPECT_EQ(texts(set, "Next"), (std::vector<std::string>{"n"}));
  EXPECT_FALSE(set.has_attribute("Outer"));
}

TEST(AttributeXmlHandler, HandlingValuesOnlyInsideAnAttribute) {
  local_attribute_set set;
  bramble::attribute_XML_handler handler(set);
  EXPECT_FALSE(handler.handling_values());
  // Drives the handler by hand, without a parser, to look at its state between events.
  handler.start_element(L"Attribute", {{L"name", L"Line"}});
  EXPECT_TRUE(handler.handling_values());
  handler.end_element(L"Attribute");
  EXPECT_FALSE(handler.handling_values());
  // An end without a start is harmless.
  handler.end_element(L"Attribute");
  // Line was stored although it has no values, and the second end element added nothing.
  EXPECT_EQ(set.attributes().size(), 1u);
}

}  // namespace
