/*
 * Checks the XML tree and the parser against each other: nodes are printed and compared as text,
 * printed nodes are parsed again, and literal documents are parsed and queried. Parse results are
 * asserted before use, since a failed parse gives nothing to dereference.
 */
#include "platform/xml/Node.h"

#include <gtest/gtest.h>

#include "platform/xml/Parser.h"

namespace {
using platform::xml::Node;

TEST(XmlNode, PrintsElementsAttributesAndEscapes) {
  Node root = Node::element("scan");
  root.addAttribute(Node::attribute("name", "a \"b\" & <c>"));
  root.addAttribute(Node::attribute("count", "1"));
  root.addAttribute(Node::attribute("count", "2"));  // replaces
  root.addChild(Node::compactElement("empty"));
  root.addChild(Node::element("open"));
  Node text = Node::element("t");
  text.appendText("1 < 2");
  root.addChild(text);
  EXPECT_EQ(root.xmlString(),
            "<scan name=\"a &quot;b&quot; &amp; &lt;c&gt;\" count=\"2\"><empty/><open></open><t>1 &lt; "
            "2</t></scan>");
  EXPECT_EQ(root.stringValue(), "1 < 2");
}

TEST(XmlNode, PrintedTextReadsBackAsWritten) {
  struct Case {
    std::string written, read;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\r\nd", "a\tb\nc\r\nd"},
      {"bell\x07 and \x1F", "bell\xEF\xBF\xBD and \xEF\xBF\xBD"},
      {std::string("nul\0", 4), "nul\xEF\xBF\xBD"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"caf\xC3\xA9 <&> \"'", "caf\xC3\xA9 <&> \"'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Node root = Node::element("r");
    // The same text goes in as an attribute value and as element text, because the two are escaped
    // differently and both must read back alike.
    root.addAttribute(Node::attribute("v", c.written));
    root.appendText(c.written);
    auto back = platform::xml::parseDocument(root.xmlString());
    ASSERT_TRUE(back) << root.xmlString();
    EXPECT_EQ(back->attributeValue("v"), c.read);
    EXPECT_EQ(back->stringValue(), c.read);
  }
}

TEST(XmlParser, ResolvesNamespacesAndKeepsPrefixes) {
  auto doc = platform::xml::parseDocument(
      "<?xml version='1.0'?><r xmlns='urn:d' xmlns:p='urn:p'><p:a xml:lang='fr' id='7'>x<!-- c -->y</p:a>"
      "<b><p:a/></b></r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->uri(), "urn:d");
  EXPECT_EQ(doc->name(), "r");
  auto as = doc->childElements("urn:p", "a");
  ASSERT_EQ(as.size(), 1u);
  EXPECT_EQ(as[0]->name(), "p:a");
  EXPECT_EQ(as[0]->attributeValue("xml:lang"), "fr");
  EXPECT_EQ(as[0]->attributeValue("id"), "7");
  // The comment between x and y adds nothing, so the text reads as one piece.
  EXPECT_EQ(as[0]->stringValue(), "xy");
  // The search by local name also reaches the element nested in b, while childElements above saw
  // only the direct child.
  EXPECT_EQ(doc->descendantsWithLocalName("a").size(), 2u);
  EXPECT_TRUE(doc->childElements("urn:other", "a").empty());
}

TEST(XmlParser, RejectsMalformedDocuments) {
  // The last two are balanced but still refused: one repeats an attribute, the other uses a prefix
  // that was never declared.
  for (const char* bad : {"", "<a>", "<a></b>", "text", "<a x='1' x='2'/>", "<p:a/>"}) {
    EXPECT_FALSE(platform::xml::parseDocument(bad)) << bad;
  }
  EXPECT_FALSE(platform::xml::parseFile("/nonexistent/file.xml"));
}

}  // namespace
