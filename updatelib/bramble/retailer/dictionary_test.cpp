/*
 * Fills mapped_dictionary directly, without a document, and checks lookups, replacement, XML
 * output and key order. The key order matters beyond the map itself, because the XML lists the
 * entries in it. The same value text is reused under several attributes and languages to show that
 * all three parts of the key count.
 */
#include "updatelib/bramble/retailer/dictionary.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string xml_of(const bramble::dictionary& dictionary) {
  std::ostringstream out;
  dictionary.write_to_stream_as_XML(out);
  return out.str();
}

TEST(MappedDictionary, LookupsByAttributeValueAndLanguage) {
  mapped_dictionary words;
  words.add_short_entry("en", "Platforms", "mac", "Mac");
  words.add_long_entry("en", "Platforms", "mac", "Apple Mac");
  words.add_long_entry("fr", "Platforms", "mac", "Mac d'Apple");
  words.add_short_entry("en", "Lines", "mac", "Line");

  const struct {
    const char* attribute;
    const char* value;
    const char* language;
    const char* shortText;
    const char* longText;
  } cases[] = {
      {"Platforms", "mac", "en", "Mac", "Apple Mac"},
      {"Platforms", "mac", "fr", "", "Mac d'Apple"},
      {"Platforms", "mac", "de", "", ""},  // another language finds nothing
      {"Platforms", "Mac", "en", "", ""},  // exact value
      {"Lines", "mac", "en", "Line", ""},  // only a short text
      {"", "mac", "en", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words.lookup_short(c.attribute, c.value, c.language), c.shortText) << c.attribute << c.language;
    EXPECT_EQ(words.lookup_long(c.attribute, c.value, c.language), c.longText) << c.attribute << c.language;
  }
  // Four calls give three entries: the first two share a key and fill its short and long halves.
  // The failed lookups above add none.
  EXPECT_EQ(words.entries(), 3);
}

// Setting "second" replaces "first" under the same key, and adding the long text afterwards leaves
// the short one alone.
TEST(MappedDictionary, LaterTextsReplaceOnlyTheirOwnHalf) {
  mapped_dictionary words;
  words.add_short_entry("en", "A", "v", "first");
  words.add_short_entry("en", "A", "v", "second");
  words.add_long_entry("en", "A", "v", "long");
  EXPECT_EQ(words.lookup_short("A", "v", "en"), "second");
  EXPECT_EQ(words.lookup_long("A", "v", "en"), "long");
  EXPECT_EQ(words.entries(), 1);
}

TEST(MappedDictionary, Xml) {
  mapped_dictionary words;
  EXPECT_EQ(xml_of(words), "<dictionary></dictionary>");

  // Entries in key order: language, then attribute, then value; texts unescaped.
  words.add_long_entry("fr", "A", "v", "L<&>");
  // Added out of order on purpose: "fr" comes first here but last in the output, and attribute "B"
  // precedes "A" here but follows it there.
  words.add_short_entry("en", "B", "a", "S");
  words.add_short_entry("en", "A", "z", "S2");
  words.add_long_entry("en", "A", "z", "L2");
  words.add_short_entry("en", "A", "x", "");  // an entry without texts
  EXPECT_EQ(
      xml_of(words),
      "<dictionary>"
      "<dictionary_entry language=\"en\" attribute=\"A\" value=\"x\"></dictionary_entry>"
      "<dictionary_entry language=\"en\" attribute=\"A\" value=\"z\"><short>S2</short><long>L2</long>"
      "</dictionary_entry>"
      "<dictionary_entry language=\"en\" attribute=\"B\" value=\"a\"><short>S</short></dictionary_entry>"
      "<dictionary_entry language=\"fr\" attribute=\"A\" value=\"v\"><long>L<&></long></dictionary_entry>"
      "</dictionary>");

  std::ostringstream key;
  // The quote inside the attribute is printed as it stands, and an empty value still gets its pair
  // of quotes.
  key << mapped_dictionary_key{"en", "a\"b", ""};
  EXPECT_EQ(key.str(), "language=\"en\" attribute=\"a\"b\" value=\"\"");
}

TEST(MappedDictionary, KeyOrderIsByteWise) {
  using key = mapped_dictionary_key;
  EXPECT_LT((key{"de", "z", "z"}), (key{"en", "a", "a"}));
  // The attributes decide before the values are looked at: 'Z' is 0x5A and 'a' is 0x61, so upper
  // case sorts first.
  EXPECT_LT((key{"en", "Z", "z"}), (key{"en", "a", "a"}));
  // std::string compares bytes as unsigned, so 0x80 sorts after 'a' even where char is signed.
  EXPECT_LT((key{"en", "a", "a"}), (key{"en", "a", "\x80"}));
  // Neither of two equal keys is less, which is how the map recognises them as the same entry.
  EXPECT_FALSE((key{"en", "a", "a"}) < (key{"en", "a", "a"}));
}

}  // namespace
