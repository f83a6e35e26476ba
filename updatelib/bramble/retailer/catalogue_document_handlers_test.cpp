// The readers of catalogue documents, fed small documents directly.
#include "updatelib/bramble/retailer/catalogue_document_handlers.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "updatelib/bramble/retailer/dictionary_catalogue_handler.h"
#include "updatelib/bramble/retailer/package_document_handlers.h"
#include "updatelib/bramble/retailer/version_handler.h"
#include "updatelib/xmlcpp/XML_parser.h"

namespace {

// Results stay in the caller's handler, which outlives the parser made here.
void parse(XML_handler& handler, const std::string& document) {
  XML_parser parser(handler, nullptr);
  std::istringstream in(document);
  parser.read_and_parse_stream(in);
}

// One fixed digest serves all the tests, and references are told apart by their extent: md5("x1")
// leads to the name made of these 32 digits followed by x1.
const std::string kDigest = "0123456789abcdef0123456789abcdef";
std::string md5(const std::string& extent, const std::string& digest = kDigest) {
  return "<md5 extent=\"" + extent + "\">" + digest + "</md5>";
}

TEST(TopLevelCatalogueHandler, NamesTheThreeDocuments) {
  // The three expected names are given in full for each document, so a row also checks that the
  // elements it leaves out stay empty.
  struct row {
    const char* name;
    std::string document;
    std::wstring catalogue, signature, dictionaries;
  };
  // Widened character by character, which is correct because the digits are plain ASCII.
  const std::wstring d(kDigest.begin(), kDigest.end());
  const row rows[] = {
      {"all three",
       "<c><file>" + md5("x1") + "</file><sig>" + md5("x2") + "</sig><dictionaries>" + md5("x3") +
           "</dictionaries></c>",
       d + L"x1.xml", d + L"x2.xml", d + L"x3.xml"},
      {"md5 outside the three is ignored",
       "<c>" + md5("x9") + "<file>" + md5("x1") + "</file>" + md5("x8") + "</c>", d + L"x1.xml", L"", L""},
      {"a later element wins", "<c><sig>" + md5("x1") + "</sig><sig>" + md5("x2") + "</sig></c>", L"",
       d + L"x2.xml", L""},
      {"no md5 gives .xml", "<c><file/></c>", L".xml", L"", L""},
      {"no extent gives the digits alone", "<c><file><md5>" + kDigest + "</md5></file></c>", d + L".xml", L"",
       L""},
      {"text is taken verbatim", "<c><file><md5 extent=\"x1\"> " + kDigest + "\n</md5></file></c>",
       L" " + d + L"\nx1.xml", L"", L""},
  };
  for (const auto& r : rows) {
    // Adds the row's name to a failure message, since the rows share the same three checks.
    SCOPED_TRACE(r.name);
    // A new handler for each row, because the names it has collected are kept and would carry over
    // into the next document.
    top_level_catalogue_handler handler;
    parse(handler, r.document);
    EXPECT_EQ(handler.catalogue_file_name(), r.catalogue);
    EXPECT_EQ(handler.signature_file_name(), r.signature);
    EXPECT_EQ(handler.dictionary_file_name(), r.dictionaries);
  }
}

// A and B deliberately have the same reference, x1, while C has its own.
TEST(CatalogueHandler, ProductsDictionariesAndPublicationTime) {
  std::map<std::wstring, std::wstring> products;
  catalogue_handler handler(products);
  parse(handler,
        "<catalogue><lastModified> 2015-03-07 &amp; later </lastModified>"
        "<rigidName rigidName=\"A\">" +
            md5("x1") +
            "</rigidName>"
            "<rigidName rigidName=\"B\">" +
            md5("x1") +
            "</rigidName>"
            "<rigidName rigidName=\"C\">" +
            md5("x2") +
            "</rigidName>"
            "<dictionaries>" +
            md5("x3") + "</dictionaries></catalogue>");
  const std::wstring d(kDigest.begin(), kDigest.end());
  // Three products leave two entries: the map is keyed by the reference, so B has replaced A under
  // x1.
  EXPECT_EQ(products, (std::map<std::wstring, std::wstring>{{d + L"x1", L"B"}, {d + L"x2", L"C"}}));
  EXPECT_EQ(handler.dictionary_file_name(), d + L"x3.xml");
  // The surrounding spaces are kept and &amp; arrives as a plain ampersand, joined with the text
  // on both sides of it.
  EXPECT_EQ(handler.last_modified(), " 2015-03-07 & later ");
}

TEST(SignatureHandler, TakesTheThreeTextsVerbatim) {
  signature_handler handler;
  parse(handler,
        "<s><signature>AB\nCD</signature><other>x</other><signing_cert>-----PEM\n</signing_cert>"
        "<intermediate_cert></intermediate_cert></s>");
  // The line break inside the text is kept, and the x of the unknown element ends up in none of
  // the three texts.
  EXPECT_EQ(handler.signature(), "AB\nCD");
  EXPECT_EQ(handler.signing_certificate(), "-----PEM\n");
  EXPECT_EQ(handler.intermediate_certificates(), "");
}

// Four version elements go in: a complete one, one with its description after rollOut, one with a
// negative major number and one without rollOut.
TEST(VersionHandler, VersionsAndTheirDocuments) {
  version_info_list versions;
  version_handler handler(versions);
  parse(handler,
        "<versions>"
        "<version><description>" +
            md5("xd") + "</description><attributes>" + md5("xa") +
            "</attributes><rollOut majorRollOut=\"7\" minorRollOut=\"2b\" version-id=\"7.2\" "
            "updated=\"then\">" +
            md5("xp") +
            "</rollOut></version>"
            // The description after rollOut consumes its reference.
            "<version><rollOut majorRollOut=\"8\" minorRollOut=\"0\">" +
            md5("xp") + "</rollOut><description>" + md5("xd") +
            "</description></version>"
            "<version><rollOut majorRollOut=\"-1\" minorRollOut=\"0\">" +
            md5("xp") +
            "</rollOut></version>"
            "<version>" +
            md5("xp") +
            "</version>"
            "</versions>");
  const std::wstring d(kDigest.begin(), kDigest.end());
  // The last two are dropped: major -1 is not accepted, and a version without rollOut is never
  // listed, although it holds a reference.
  ASSERT_EQ(versions.size(), 2u);
  // The minor number "2b" is read as 2, so text after the leading digits is ignored.
  EXPECT_EQ(versions.front().version, bramble::package_version(7u, 2u));
  EXPECT_EQ(versions.front().version.label, L"7.2");
  EXPECT_EQ(versions.front().package_name, d + L"xp");
  EXPECT_EQ(versions.front().attributes_name, d + L"xa");
  EXPECT_EQ(versions.front().description_name, d + L"xd");
  EXPECT_EQ(versions.front().updated, L"then");
  // The version is still listed with an empty package name, so code that uses the list must expect
  // one.
  EXPECT_EQ(versions.back().package_name, L"");
  EXPECT_EQ(versions.back().description_name, d + L"xd");
}

TEST(PackageHandler, NestedSubPackagesAddTheOutermostReference) {
  std::wstring contents;
  std::list<bramble::file_to_sync> work;
  // Empty filter lists, so no element is left out by a filter and the results depend on the
  // nesting alone.
  const bramble::filter_list none;
  package_handler handler(contents, work, none, none);
  parse(handler, "<package><contents>" + md5("x1") + "</contents><contents>" + md5("x2") +
                     "</contents><subpackage>" + md5("xa") + "<subpackage>" + md5("xb") +
                     "</subpackage></subpackage></package>");
  const std::wstring d(kDigest.begin(), kDigest.end());
  EXPECT_EQ(contents, d + L"x2");  // the last wanted one
  // Two nested sub-packages add one item, not two. It carries xb, the reference read last before
  // the outer element closed, and xa is lost.
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work.front().base_name(), d + L"xb");
}

TEST(DictionaryCatalogueHandler, ListsTheDictionaryDocuments) {
  std::list<std::wstring> names;
  dictionary_catalogue_handler handler(names);
  parse(handler, "<d>" + md5("x0") + "<Dictionary>" + md5("x1") + "</Dictionary><Dictionary/></d>");
  const std::wstring d(kDigest.begin(), kDigest.end());
  // x0 stands outside a Dictionary element and is ignored, while the empty element still adds an
  // item, a bare ".xml".
  EXPECT_EQ(names, (std::list<std::wstring>{d + L"x1.xml", L".xml"}));
}

}  // namespace
