/*
 * Tests product attributes, which pair a name with a set of values and an optional dictionary, and
 * the attribute set that stores them by name. Most cases build an attribute from plain texts and
 * read it back as a list of texts in set order, so expectations compare simple lists. Failure
 * cases share one helper that checks the message together with the attribute named in the details.
 * The set tests then add attributes, directly or through the string iterator, and check merging,
 * matching, look-up and XML. The tests share no objects, so they may run in any order.
 */
#include "updatelib/bramble/retailer/product_attribute.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "updatelib/bramble/retailer/exception.h"

namespace {

using bramble::local_attribute_set;
using bramble::product_attribute;
using bramble::release_tag_value;
using bramble::shared_ptr;
using bramble::simple_value;

// The dictionary pointer stays empty here. An empty list of texts gives an attribute that has a
// name but no values, the edge case in several tables below.
product_attribute simple_attribute(const std::string& name, const std::vector<std::string>& texts) {
  product_attribute attribute(name, shared_ptr<bramble::dictionary>());
  for (const auto& text : texts) attribute.add(simple_value::make(text));
  return attribute;
}

// The texts come back in set order, not in the order they were added: an attribute built from "b",
// "a" gives "a", "b".
std::vector<std::string> texts_of(const product_attribute& attribute) {
  product_attribute::value_vector values;
  attribute.copy_values(values);
  std::vector<std::string> texts;
  for (const auto& value : values) texts.push_back(value->to_string());
  return texts;
}

// Expects a detailed exception with the message and the "Attribute" detail.
template <class Call>
void expect_attribute_error(Call call, const std::string& message, const std::string& name) {
  // Another exception type is not caught here and fails the test in the framework. Message and
  // name are compared separately because one message serves for different attributes.
  try {
    call();
    ADD_FAILURE() << "no exception for " << name;
  } catch (const bramble::detailed_exception& e) {
    EXPECT_EQ(e.message(), message);
    EXPECT_EQ(e.details().at("Attribute"), name);
  }
}

TEST(ProductAttribute, ValuesKeepSetOrderAndTheFirstOfEqualValues) {
  product_attribute attribute("Features", shared_ptr<bramble::dictionary>());
  // The pointer is kept so that the end of the test can tell which of two equal tags was stored;
  // both print as "10:beta", so the text could not show it.
  const auto first = release_tag_value::make("10", "beta", "first label");
  attribute.add(simple_value::make("b"));
  attribute.add(first);
  attribute.add(simple_value::make("a"));
  attribute.add(simple_value::make("b"));
  // The label takes no part in the comparison, so this tag counts as already present and the first
  // object stays in place.
  attribute.add(release_tag_value::make("10", "beta", "second label"));
  attribute.add(shared_ptr<bramble::attribute_value>());  // nothing to store

  // Kind text first (release tags before simple values), then text.
  EXPECT_EQ(texts_of(attribute), (std::vector<std::string>{"10:beta", "a", "b"}));
  // One value already in the vector plus three stored ones gives 4. Index 1 is therefore the first
  // copied value, the release tag.
  product_attribute::value_vector values{simple_value::make("already there")};
  attribute.copy_values(values);  // appends
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1].get(), first.get());
}

TEST(ProductAttribute, SingleValue) {
  // An attribute without values reads as an empty text; it takes two or more values to get the
  // exception.
  EXPECT_EQ(simple_attribute("Name", {}).single_value(), "");
  EXPECT_EQ(simple_attribute("Name", {"Quarix"}).single_value(), "Quarix");
  expect_attribute_error(
      [] {
        simple_attribute("Name", {"a", "b"}).single_value();
      },
      "Attribute not single valued.", "Name");
}

TEST(ProductAttribute, EqualityAndSubset) {
  const auto ab = simple_attribute("A", {"a", "b"});
  // The subset is asked in one direction, so "fewer values" and "more values" mirror each other:
  // {a} lies within {a, b} but not the reverse. An attribute without values is a subset under the
  // same name, yet not under another one.
  const struct {
    const char* name;
    product_attribute left;
    product_attribute right;
    bool equal;
    bool subset;  // left value_subset_of right
  } cases[] = {
      {"same", simple_attribute("A", {"b", "a"}), ab, true, true},
      {"other name", simple_attribute("B", {"a", "b"}), ab, false, false},
      {"fewer values", simple_attribute("A", {"a"}), ab, false, true},
      {"more values", ab, simple_attribute("A", {"a"}), false, false},
      {"no values", simple_attribute("A", {}), ab, false, true},
      {"no values, other name", simple_attribute("B", {}), ab, false, false},
      {"a value not there", simple_attribute("A", {"c"}), ab, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.left == c.right, c.equal) << c.name;
    EXPECT_EQ(c.left.value_subset_of(c.right), c.subset) << c.name;
  }
}

TEST(ProductAttribute, ReleaseTagSubsetIgnoresLabelButNotFields) {
  product_attribute stored("ReleaseTags", shared_ptr<bramble::dictionary>());
  stored.add(release_tag_value::make("a:b", "c", "Label"));

  product_attribute sameTag("ReleaseTags", shared_ptr<bramble::dictionary>());
  // The release tag filter for releases builds its probe in this way, with an empty label, so its
  // matching depends on labels being ignored.
  sameTag.add(release_tag_value::make("a:b", "c", ""));
  EXPECT_TRUE(sameTag.value_subset_of(stored));

  // Same text "a:b:c" but another base version and tag.
  product_attribute lookalike("ReleaseTags", shared_ptr<bramble::dictionary>());
  // Comparing the joined texts would take these two for equal; the fields ("a:b", "c") and ("a",
  // "b:c") must be compared one by one.
  lookalike.add(release_tag_value::make("a", "b:c", ""));
  EXPECT_FALSE(lookalike.value_subset_of(stored));
}

TEST(ProductAttribute, CombineKeepsNameAndDictionary) {
  // Target and other get separate dictionaries, so the pointer check below can tell whose was
  // kept.
  const shared_ptr<bramble::dictionary> words(new mapped_dictionary());
  product_attribute target("A", words);
  target.add(simple_value::make("x"));
  product_attribute other("B", shared_ptr<bramble::dictionary>(new mapped_dictionary()));
  other.add(simple_value::make("y"));
  // "x" is in both attributes, so the union has two values, not three.
  other.add(simple_value::make("x"));
  target.combine(other);
  EXPECT_EQ(target.name(), "A");
  EXPECT_EQ(target.dictionary_ptr().get(), words.get());
  EXPECT_EQ(texts_of(target), (std::vector<std::string>{"x", "y"}));
}

TEST(ProductAttribute, FilterBy) {
  struct short_text : product_attribute::value_filter {
    bool operator()(const bramble::attribute_value& value) const override {
      return value.to_string().size() < 2;
    }
  };
  // Of the four texts "b" and "a" are shorter than 2. They are selected in set order, so "a" comes
  // first although it was added last.
  const auto attribute = simple_attribute("A", {"ccc", "b", "aa", "a"});
  product_attribute::value_list selected;
  attribute.filter_by(short_text(), selected);
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected.front()->to_string(), "a");
  EXPECT_EQ(selected.back()->to_string(), "b");
}

TEST(ProductAttribute, Translations) {
  // Two pointers share one dictionary: the concrete type is needed to add entries, the base type
  // to construct the attribute and compare its pointer. Entries added through the first are seen
  // through the second.
  const shared_ptr<mapped_dictionary> words(new mapped_dictionary());
  const shared_ptr<bramble::dictionary> dictionary = words;
  words->add_short_entry("en", "", "mac", "Mac");
  words->add_long_entry("en", "", "mac", "Apple Mac");
  words->add_long_entry("en", "Platforms", "win", "Windows");  // not asked: the attribute name stays empty

  const product_attribute platforms("Platforms", dictionary);
  EXPECT_EQ(platforms.dictionary_ptr().get(), dictionary.get());
  EXPECT_EQ(platforms.short_translation("mac"), "Mac");
  EXPECT_EQ(platforms.long_translation("mac"), "Apple Mac");
  EXPECT_EQ(platforms.long_translation("win"), "");

  // Without a dictionary the answer is an empty text, the same as for a value the dictionary does
  // not know, so a caller cannot tell the two apart.
  const auto without = simple_attribute("Platforms", {"mac"});
  EXPECT_EQ(without.short_translation("mac"), "");
  EXPECT_EQ(without.long_translation("mac"), "");
}

TEST(ProductAttribute, Xml) {
  // Parts with nothing to say are left out: no values means no values element, and an empty name
  // suppresses the values too, so "dropped" is not written.
  const struct {
    product_attribute attribute;
    const char* xml;
  } cases[] = {
      {simple_attribute("Line", {"QAV"}),
       "<attribute><name>Line</name><values><value type=\"simple\">QAV</value></values></attribute>"},
      {simple_attribute("Line", {}), "<attribute><name>Line</name></attribute>"},
      {simple_attribute("", {"dropped"}), "<attribute></attribute>"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    out << c.attribute;
    EXPECT_EQ(out.str(), c.xml);
  }
}

TEST(LocalAttributeSet, AddMergesByName) {
  local_attribute_set set;
  set.add(simple_attribute("Line", {"A"}));
  // Adding {B, A} to the stored {A} gives {A, B}. The size counts names, so with "Version" it is 2
  // after three calls.
  set.add(simple_attribute("Line", {"B", "A"}));
  set.add(simple_attribute("Version", {"1.0"}));
  ASSERT_EQ(set.attributes().size(), 2u);
  EXPECT_EQ(texts_of(set.attribute_by_name("Line")), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(set.value_by_name("Version"), "1.0");
  // Asking for a single value can fail in two ways, told apart by the message: the name is stored
  // with several values, or it is not stored.
  expect_attribute_error([&] { set.value_by_name("Line"); }, "Attribute not single valued.", "Line");
  expect_attribute_error([&] { set.attribute_by_name("Missing"); }, "Attribute not found.", "Missing");
  expect_attribute_error([&] { set.value_by_name("Missing"); }, "Attribute not found.", "Missing");
  // Failures change nothing.
  EXPECT_EQ(set.attributes().size(), 2u);
}

TEST(LocalAttributeSet, StoredAttributeIsACopy) {
  local_attribute_set set;
  auto attribute = simple_attribute("Line", {"A"});
  set.add(attribute);
  // If the set shared this object, "Line" would now hold two values and the look-up below would
  // throw instead of giving "A".
  attribute.add(simple_value::make("B"));
  EXPECT_EQ(set.value_by_name("Line"), "A");
}

TEST(LocalAttributeSet, HasAttribute) {
  local_attribute_set set;
  set.add(simple_attribute("Line", {"A", "B"}));
  set.add(simple_attribute("Empty", {}));

  // A probe matches when its name is stored and its values are all among the stored ones. So a
  // probe without values matches "Line" as well as "Empty", but not "Missing".
  const struct {
    product_attribute probe;
    bool expected;
  } cases[] = {
      {simple_attribute("Line", {"A"}), true},  {simple_attribute("Line", {"A", "B"}), true},
      {simple_attribute("Line", {"C"}), false}, {simple_attribute("Line", {}), true},
      {simple_attribute("Empty", {}), true},    {simple_attribute("Empty", {"A"}), false},
      {simple_attribute("Missing", {}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set.has_attribute(c.probe), c.expected) << c.probe.name() << " " << c.probe.values().size();
  }
  EXPECT_TRUE(set.has_attribute("Empty"));
  EXPECT_FALSE(set.has_attribute("line"));  // names are case-sensitive
}

TEST(LocalAttributeSet, StringIteratorGathersSimpleValues) {
  local_attribute_set set;
  // The set has no "Line" yet; the first text creates the attribute and later ones join it. The
  // repeated "QAV" adds nothing.
  const bramble::string_to_simple_value_iterator line(set, "Line");
  line(std::string("QAV"));
  // U+0141 keeps its low byte 0x41, which is "A", so the stored text is "QAVA".
  line(std::wstring(L"QAV\u0141"));  // narrowed: low 8 bits
  line(std::string("QAV"));
  EXPECT_EQ(texts_of(set.attribute_by_name("Line")), (std::vector<std::string>{"QAV", "QAVA"}));
}

TEST(LocalAttributeSet, Xml) {
  local_attribute_set set;
  std::ostringstream empty;
  set.write_to_stream_as_XML(empty);
  EXPECT_EQ(empty.str(), "<attribute_set><attributes></attributes></attribute_set>");

  const shared_ptr<mapped_dictionary> words(new mapped_dictionary());
  set.add_dictionary(shared_ptr<bramble::dictionary>());  // holds nothing: not kept
  set.add_dictionary(words);
  EXPECT_EQ(set.dictionaries().size(), 1u);
  // The entry is added after the dictionary was handed over and still shows in the XML, because
  // the set and the test share the object.
  words->add_short_entry("en", "Line", "QAV", "Quarix");
  // "Version" is added first but written last: the attributes come out in name order.
  set.add(simple_attribute("Version", {"1"}));
  set.add(simple_attribute("Line", {"QAV"}));
  std::ostringstream out;
  set.write_to_stream_as_XML(out);
  EXPECT_EQ(out.str(),
            "<attribute_set><dictionary><dictionary_entry language=\"en\" attribute=\"Line\" value=\"QAV\">"
            "<short>Quarix</short></dictionary_entry></dictionary><attributes>"
            "<attribute><name>Line</name><values><value type=\"simple\">QAV</value></values></attribute>"
            "<attribute><name>Version</name><values><value type=\"simple\">1</value></values></attribute>"
            "</attributes></attribute_set>");
}

}  // namespace
