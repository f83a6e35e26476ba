/*
 * Runs the XML reader over in-memory streams and checks what reaches the handler, the digest and
 * the caller. A recording handler keeps the element events and the joined text runs, so tests
 * compare plain lists however the text was cut. Expected digests mostly come from feeding the same
 * bytes straight to a second MD5 object. Other tests cover parses that end early or never start:
 * malformed documents, a handler that throws, a stream that has already failed and a parser used
 * before init.
 */
#include "updatelib/xmlcpp/XML_parser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "updatelib/crypto/MD5_generator.h"

namespace {

// Records every event as a line, joining the pieces of a text run.
class RecordingHandler : public XML_handler {
 public:
  // Ends the text run first, so text before and after a tag is recorded separately. The attributes
  // are copied because the reader rewrites its own list for the next event.
  void start_element(const std::wstring& name, const XML_attributes& attributes) override {
    flush();
    events.push_back(L"start " + name);
    last_attributes = attributes;
  }
  void character_data(const std::string& piece) override {
    text += piece;
    ++pieces;
  }
  void end_element(const std::wstring& name) override {
    flush();
    events.push_back(L"end " + name);
  }

  std::vector<std::wstring> events;
  XML_attributes last_attributes;
  std::vector<std::string> texts;
  std::string text;
  int pieces = 0;

 private:
  // Tags with no text between them add no empty entry. Text still open when a parse fails is never
  // flushed and stays in the member.
  void flush() {
    if (!text.empty()) texts.push_back(std::exchange(text, std::string()));
  }
};

std::wstring md5_of(const std::string& bytes) {
  crypto::MD5_generator md5;
  md5.add_data(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return md5.digest_as_string();
}

TEST(XMLParserTest, EventsArriveInDocumentOrderWithAttributesInOrder) {
  std::istringstream stream(
      "<?xml version=\"1.0\"?>\n<catalogue b=\"2\" a=\"1\"><p name=\"x\"/>tail</catalogue>");
  RecordingHandler handler;
  XML_parser parser(handler, nullptr);
  EXPECT_EQ(parser.read_and_parse_stream(stream), L"");
  EXPECT_EQ(handler.events,
            (std::vector<std::wstring>{L"start catalogue", L"start p", L"end p", L"end catalogue"}));
  // The line break after the XML declaration lies outside the root element, so it is not reported
  // as text.
  EXPECT_EQ(handler.texts, (std::vector<std::string>{"tail"}));

  // After the first document last_attributes holds those of p, the element started last, so seeing
  // the catalogue's needs a document with no other element.
  std::istringstream again("<catalogue b=\"2\" a=\"1\"/>");
  XML_parser second(handler, nullptr);
  second.read_and_parse_stream(again);
  EXPECT_EQ(handler.last_attributes, (XML_attributes{{L"b", L"2"}, {L"a", L"1"}}));
}

TEST(XMLParserTest, NonAsciiIsWidenedPerByteInNamesButKeptAsBytesInText) {
  std::istringstream stream("<r v=\"\xC3\xA9\">\xC3\xA9</r>");
  RecordingHandler handler;
  XML_parser parser(handler, nullptr);
  parser.read_and_parse_stream(stream);
  ASSERT_EQ(handler.last_attributes.size(), 1u);
  const std::wstring& value = handler.last_attributes[0].second;
  ASSERT_EQ(value.size(), 2u);
  // 0xC3 is 195, and 195 - 256 is -61; likewise 0xA9 is 169 and gives -87. Each byte is widened as
  // a signed number, so the two do not combine into one character.
  EXPECT_EQ(static_cast<int>(value[0]), -61);
  EXPECT_EQ(static_cast<int>(value[1]), -87);
  EXPECT_EQ(handler.texts, (std::vector<std::string>{"\xC3\xA9"}));
}

TEST(XMLParserTest, DeclaredEncodingDecidesAndTextArrivesAsUtf8) {
  std::istringstream stream("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xE9</r>");
  RecordingHandler handler;
  XML_parser parser(handler, nullptr);
  parser.read_and_parse_stream(stream);
  // The single byte E9 arrives as two bytes: expat converts text to UTF-8, and the handler need
  // not know the document's encoding.
  EXPECT_EQ(handler.texts, (std::vector<std::string>{"caf\xC3\xA9"}));
}

// Documents around the 32768-byte block: the digest covers every byte read
// and text runs cut by a block end arrive in pieces that join up.
TEST(XMLParserTest, DigestTeeEqualsTheMd5OfTheStreamWhateverItsLength) {
  // Tags and line break add 8 bytes to the body. The bodies of 32755 and 32756 bytes thus stay
  // within one block, 32768 runs 8 bytes into a second, and 100000 needs four blocks.
  for (std::size_t body : {0u, 100u, 32768u - 13u, 32768u - 12u, 32768u, 65536u - 12u, 100000u}) {
    const std::string document = "<r>" + std::string(body, 'x') + "</r>\n";
    std::istringstream stream(document);
    RecordingHandler handler;
    crypto::MD5_generator md5;
    XML_parser parser(handler, &md5);
    EXPECT_EQ(parser.read_and_parse_stream(stream), md5_of(document)) << document.size();
    EXPECT_EQ(handler.texts,
              body ? std::vector<std::string>{std::string(body, 'x')} : std::vector<std::string>{})
        << document.size();
    if (document.size() > 32768) {
      // The first block ends inside the run of x: with a body of 32768 it holds 32765 of them and
      // leaves 3 for the next.
      EXPECT_GT(handler.pieces, 1);
    }
  }
}

TEST(XMLParserTest, DigestThatDiffersFromTheNameIsSeenByTheCaller) {
  const std::string document = "<catalogue/>";
  // The added blank changes the bytes but not the XML content, so only the digest can tell the two
  // apart. The reader returns its digest without comparing it; that is left to the caller.
  const std::wstring name_digest = md5_of("<catalogue />");  // the document the name was made for
  std::istringstream stream(document);
  RecordingHandler handler;
  crypto::MD5_generator md5;
  XML_parser parser(handler, &md5);
  const std::wstring digest = parser.read_and_parse_stream(stream);
  EXPECT_NE(digest, name_digest);
  EXPECT_EQ(digest, md5_of(document));
}

struct BadDocument {
  std::string text;
  const char* error;
};

TEST(XMLParserTest, MalformedAndTruncatedDocumentsThrowTheErrorName) {
  // Texts cut short count as errors because the block that reaches the end of the stream is passed
  // to expat as the final one; otherwise expat would wait for more. The empty text is parsed too,
  // as a final block of 0 bytes.
  const std::vector<BadDocument> documents = {
      {"", "XML_ERROR_NO_ELEMENTS"},
      {"<catalogue><package name=\"a\">", "XML_ERROR_NO_ELEMENTS"},  // cut inside the root element
      {"<catalogue><package name=\"a", "XML_ERROR_UNCLOSED_TOKEN"},  // cut inside a tag
      {"<r>\xC3", "XML_ERROR_PARTIAL_CHAR"},                         // cut inside a character
      {"<a></b>", "XML_ERROR_TAG_MISMATCH"},
      {"<a x=\"1\" x=\"2\"/>", "XML_ERROR_DUPLICATE_ATTRIBUTE"},
      {"<a/><b/>", "XML_ERROR_JUNK_AFTER_DOC_ELEMENT"},
      {"<a>&</a>", "XML_ERROR_INVALID_TOKEN"},
      {"<a>&nope;</a>", "XML_ERROR_UNDEFINED_ENTITY"},
      {"<a>\xFF</a>", "XML_ERROR_INVALID_TOKEN"},
      {"<a><![CDATA[x</a>", "XML_ERROR_UNCLOSED_CDATA_SECTION"},
      {"<a><?xml version=\"1.0\"?></a>", "XML_ERROR_MISPLACED_XML_PI"},
  };
  for (const auto& d : documents) {
    std::istringstream stream(d.text);
    RecordingHandler handler;
    crypto::MD5_generator md5;
    XML_parser parser(handler, &md5);
    try {
      parser.read_and_parse_stream(stream);
      ADD_FAILURE() << "no exception for " << d.text;
    } catch (const XML_exception& e) {
      EXPECT_STREQ(e.what(), d.error) << d.text;
    }
    // The digest was fed but not finished.
    EXPECT_EQ(md5.digest_as_string(), md5_of(d.text)) << d.text;
  }
}

TEST(XMLParserTest, HandlerSeesEventsUpToTheError) {
  std::istringstream stream("<a><b></b><c></a>");
  RecordingHandler handler;
  XML_parser parser(handler, nullptr);
  EXPECT_THROW(parser.read_and_parse_stream(stream), XML_exception);
  // The mismatched end tag gives no event of its own, so c is started but never ended.
  EXPECT_EQ(handler.events, (std::vector<std::wstring>{L"start a", L"start b", L"end b", L"start c"}));
}

struct HandlerError {
  int value;
};

class ThrowingHandler : public RecordingHandler {
 public:
  void start_element(const std::wstring& name, const XML_attributes& attributes) override {
    RecordingHandler::start_element(name, attributes);
    // Thrown after recording, so the failing element still shows in the events. HandlerError does
    // not derive from std::exception, which shows that the reader carries other types through as
    // well.
    if (name == L"bad") throw HandlerError{42};
  }
};

TEST(XMLParserTest, HandlerExceptionPassesThroughUnchangedAndStopsTheEvents) {
  std::istringstream stream("<r><bad/><after/></r>");
  ThrowingHandler handler;
  XML_parser parser(handler, nullptr);
  try {
    parser.read_and_parse_stream(stream);
    ADD_FAILURE() << "the handler's exception was lost";
  } catch (const HandlerError& e) {
    EXPECT_EQ(e.value, 42);
  }
  // Expat may still report the end of an empty element after it has been told to stop. The reader
  // drops events while it holds an exception, so "end bad" must not appear.
  EXPECT_EQ(handler.events, (std::vector<std::wstring>{L"start r", L"start bad"}));

  // The same parser reads the next document after init.
  std::istringstream next("<ok/>");
  RecordingHandler other;
  // A stopped expat parser takes no more input; init replaces it with a new one and switches to
  // the new handler.
  parser.init(other, nullptr);
  parser.read_and_parse_stream(next);
  EXPECT_EQ(other.events, (std::vector<std::wstring>{L"start ok", L"end ok"}));
}

TEST(XMLParserTest, AlreadyFailedStreamIsNotReadAtAll) {
  std::istringstream stream("<not even=\"parsed\"");
  stream.setstate(std::ios::failbit);
  RecordingHandler handler;
  crypto::MD5_generator md5;
  XML_parser parser(handler, &md5);
  // The digest of no bytes. Expat is not called at all, not even with a final block, so the
  // malformed text raises no error.
  EXPECT_EQ(parser.read_and_parse_stream(stream), L"d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_TRUE(handler.events.empty());

  std::istringstream bad("<r/>");
  bad.setstate(std::ios::badbit);
  XML_parser plain(handler, nullptr);
  EXPECT_EQ(plain.read_and_parse_stream(bad), L"");
}

TEST(XMLParserTest, HeapParserReadsSeveralDocumentsThroughInit) {
  const auto parser = xml_parser::newXML_parser();
  std::istringstream unused("<r/>");
  // Without init there is no expat object, and the call throws before it touches the stream.
  EXPECT_THROW(parser->read_and_parse_stream(unused), std::logic_error);
  for (const std::string document : {"<one/>", "<two><three/></two>"}) {
    RecordingHandler handler;
    crypto::MD5_generator md5;
    // The handler and the digest of the previous round are gone by now while the parser still
    // refers to them, so init has to come before the next parse.
    parser->init(handler, &md5);
    std::istringstream stream(document);
    EXPECT_EQ(parser->read_and_parse_stream(stream), md5_of(document));
    EXPECT_FALSE(handler.events.empty());
  }
}

TEST(XMLParserTest, EntityExpansionBombIsRefused) {
  std::string document = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxx\">";
  // Each entity holds ten references to the one before: a0 is 10 characters, a1 is 100, and a9
  // would be 10 to the power of 10, from a document of less than a kilobyte. The reader sets no
  // limit itself; the refusal comes from expat.
  for (int i = 1; i < 10; ++i) {
    document += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) document += "&a" + std::to_string(i - 1) + ";";
    document += "\">";
  }
  document += "]><r>&a9;</r>";
  std::istringstream stream(document);
  RecordingHandler handler;
  XML_parser parser(handler, nullptr);
  EXPECT_THROW(parser.read_and_parse_stream(stream), XML_exception);
  // No tag follows the start of r, so the text was never flushed and holds all that was delivered
  // before the refusal: under 1 percent of the full expansion.
  EXPECT_LT(handler.text.size(), 100000000u);
}

TEST(FindAttributeTest, ExactNameFirstMatchOrEmpty) {
  const XML_attributes attributes = {
      {L"name", L"first"}, {L"Name", L"case"}, {L"name", L"second"}, {L"empty", L""}};
  EXPECT_EQ(find_attribute(attributes, L"name"), L"first");
  EXPECT_EQ(find_attribute(attributes, L"NAME"), L"");
  EXPECT_EQ(find_attribute(attributes, L"nam"), L"");
  // An attribute that is present but empty gives the same result as a missing one, so callers
  // cannot tell the two apart.
  EXPECT_EQ(find_attribute(attributes, L"empty"), L"");
  EXPECT_EQ(find_attribute({}, L"name"), L"");
}

TEST(ToUnicodeTest, BytesBecomeSignedWideCharacters) {
  const std::wstring wide = to_unicode("a\xC3\xA9");
  // The size counts bytes, not characters: one for the letter a and two for the accented letter in
  // UTF-8.
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0], L'a');
  EXPECT_EQ(static_cast<int>(wide[1]), -61);
  EXPECT_EQ(static_cast<int>(wide[2]), -87);
}

}  // namespace
