/*
 * Parses small documents into a mapped_dictionary and checks the entries through its lookups. The
 * cases fix how the handler picks the attribute, value and language of a text, including for
 * unusual nesting, repeated elements and a document that breaks off. Each test fills its own
 * dictionary, so no entries carry over between tests.
 */
#include "updatelib/bramble/retailer/dictionary_XML_handler.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "updatelib/xmlcpp/XML_exception.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

// The handler only borrows the dictionary, so the entries outlive handler and parser and can be
// read even after the parser has thrown. Calling this twice on one dictionary would add to what it
// holds.
void parse(const std::string& document, mapped_dictionary& dictionary) {
  dictionary_XML_handler handler(&dictionary);
  XML_parser parser(handler, nullptr);
  std::istringstream in(document);
  parser.read_and_parse_stream(in);
}

TEST(DictionaryXmlHandler, ReadsEntriesPerAttributeAndLanguage) {
  const std::string document = R"(<?xml version="1.0" encoding="UTF-8"?>
<Dictionary>
  <Lang>en</Lang>
  <Labels>
    <Platforms>
      <Label token="mac"><Short>Mac</Short><Long>Apple Mac &amp; more</Long></Label>
      <Label token="lin"><Short>Linux</Short></Label>
    </Platforms>
    <Lines>
      <Label token="QAV"><Long>Quarix <b>Anti</b>-Virus</Long></Label>
      <Unknown token="x"><Short>kept under the attribute</Short></Unknown>
    </Lines>
  </Labels>
</Dictionary>)";
  mapped_dictionary words;
  parse(document, words);

  const struct {
    const char* attribute;
    const char* value;
    const char* language;
    const char* shortText;
    const char* longText;
  } cases[] = {
      {"Platforms", "mac", "en", "Mac", "Apple Mac & more"},
      {"Platforms", "lin", "en", "Linux", ""},
      {"Platforms", "mac", "fr", "", ""},
      // Text of elements inside Long is collected; their tags are not.
      {"Lines", "QAV", "en", "", "Quarix Anti-Virus"},
      // An element inside the attribute other than Label keeps the token empty.
      {"Lines", "", "en", "kept under the attribute", ""},
  };
  // Short and long are checked for every row, so an empty string in the table asserts that the
  // lookup finds no text there.
  for (const auto& c : cases) {
    EXPECT_EQ(words.lookup_short(c.attribute, c.value, c.language), c.shortText)
        << c.attribute << "/" << c.value;
    EXPECT_EQ(words.lookup_long(c.attribute, c.value, c.language), c.longText)
        << c.attribute << "/" << c.value;
  }
  // The four entries are "mac", "lin", "QAV" and the empty value under "Lines". The lookup for
  // "fr" above must not have created a fifth.
  EXPECT_EQ(words.entries(), 4);
}

TEST(DictionaryXmlHandler, LanguageRules) {
  mapped_dictionary words;
  // Two Lang elements concatenate; the end of Dictionary forgets the language.
  parse(
      "<Root><Dictionary><Lang>e</Lang><Lang>n</Lang><Labels><A><Label "
      "token=\"v\"><Short>one</Short></Label></A>"
      "</Labels></Dictionary><Dictionary><Labels><A><Label "
      "token=\"v\"><Short>two</Short></Label></A></Labels>"
      "</Dictionary></Root>",
      words);
  // The pieces "e" and "n" were appended to one language, "en".
  EXPECT_EQ(words.lookup_short("A", "v", "en"), "one");
  // The second Dictionary has no Lang, so its text is stored under the empty language and leaves
  // "one" untouched.
  EXPECT_EQ(words.lookup_short("A", "v", ""), "two");
  EXPECT_EQ(words.entries(), 2);
}

TEST(DictionaryXmlHandler, FirstElementInsideLabelsNamesTheAttribute) {
  mapped_dictionary words;
  // The Label is taken as the attribute's name, so its token is never read.
  parse(
      "<Dictionary><Lang>en</Lang><Labels><Label token=\"t\"><Short>s</Short></Label></Labels></Dictionary>",
      words);
  EXPECT_EQ(words.lookup_short("Label", "", "en"), "s");
  EXPECT_EQ(words.lookup_short("Label", "t", "en"), "");
}

// The three texts share one key: the second Short overwrites "1", while the Long set between them
// stays.
TEST(DictionaryXmlHandler, LaterTextsReplaceEarlierOnes) {
  mapped_dictionary words;
  parse(
      "<Dictionary><Lang>en</Lang><Labels><A><Label token=\"v\"><Short>1</Short><Long>L</Long>"
      "<Short>2</Short></Label></A></Labels></Dictionary>",
      words);
  EXPECT_EQ(words.lookup_short("A", "v", "en"), "2");
  EXPECT_EQ(words.lookup_long("A", "v", "en"), "L");
  std::ostringstream out;
  words.write_to_stream_as_XML(out);
  EXPECT_EQ(out.str(),
            "<dictionary><dictionary_entry language=\"en\" attribute=\"A\" value=\"v\"><short>2</short>"
            "<long>L</long></dictionary_entry></dictionary>");
}

TEST(DictionaryXmlHandler, MalformedDocumentKeepsEarlierEntries) {
  mapped_dictionary words;
  // The input ends inside the second Label's start tag. The first Short was stored when its end
  // tag was read, before the parser failed, and nothing takes it back.
  EXPECT_THROW(
      parse("<Dictionary><Lang>en</Lang><Labels><A><Label token=\"v\"><Short>s</Short></Label><Label", words),
      XML_exception);
  EXPECT_EQ(words.lookup_short("A", "v", "en"), "s");
}

}  // namespace
