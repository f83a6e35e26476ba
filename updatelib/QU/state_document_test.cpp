// The package state document: its exact bytes, the way back, equality and
// what the reader makes of odd documents.

#include <gtest/gtest.h>

#include <sstream>

#include "updatelib/QU/PackageVersion.h"
#include "updatelib/xmlcpp/XML_exception.h"

namespace {

using QU::PackageVersion;
using QU::PackageVersionList;

std::string written(const PackageVersionList& list) {
  std::ostringstream out;
  QU::PackageVersion_ListToXML(out, list);
  return out.str();
}

// A throw from the reader discards this function's list, so ReaderCases, which also checks the
// records read before a fault, calls the reader directly.
PackageVersionList read(const std::string& document) {
  PackageVersionList list;
  std::istringstream in(document);
  QU::PackageVersion_ListFromXML(in, list);
  return list;
}

// The first record has two supplements, one with a label that the writer drops and one with the
// largest 32-bit major, 4294967295. The second record has characters that must be escaped, empty
// versions and no supplements.
PackageVersionList sample() {
  PackageVersion av("main", "QAV", "9.5", "9");
  av.packageVersion = bramble::package_version(5u, 2u, L"9.5 final");
  av.supplements.push_back({"data", "Engine", bramble::package_version(1u, 4u, L"ignored")});
  av.supplements.push_back({"data", "Signatures", bramble::package_version(4294967295u, 0u)});
  PackageVersion quoted("main \"quoted\" <&>", "Tool", "", "");
  return {av, quoted};
}

// Written by hand: what the writer must give byte for byte.
const char* const kGolden =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "<packages>\n"
    "<package warehouse=\"main\" name=\"QAV\" version=\"9.5\" base_version=\"9\" major=\"5\" minor=\"2\" "
    "label=\"9.5 final\">\n"
    "<supplement warehouse=\"data\" name=\"Engine\" major=\"1\" minor=\"4\" />\n"
    "<supplement warehouse=\"data\" name=\"Signatures\" major=\"4294967295\" minor=\"0\" />\n"
    "</package>\n"
    "<package warehouse=\"main &quot;quoted&quot; &lt;&amp;&gt;\" name=\"Tool\" version=\"\" base_version=\"\" "
    "major=\"0\" minor=\"0\" label=\"\">\n"
    "</package>\n"
    "</packages>";

// Writer and reader are both held against the hand-written text, so an error they shared cannot
// cancel out as it could in a plain round trip.
TEST(StateDocumentTest, GoldenBytesAndBack) {
  EXPECT_EQ(written(sample()), kGolden);
  EXPECT_EQ(written({}), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<packages>\n</packages>");
  EXPECT_TRUE(read(written({})).empty());

  const PackageVersionList back = read(kGolden);
  // This holds although the Engine label "ignored" was lost in writing, because equality leaves
  // labels out. The labels therefore need the separate checks below.
  EXPECT_EQ(back, sample());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.front().packageVersion.label, L"9.5 final");  // kept, though equality ignores it
  EXPECT_EQ(back.back().warehouse, "main \"quoted\" <&>");
  EXPECT_EQ(back.front().supplements.front().packageVersion.label, L"");  // a supplement's is not written

  // One record alone is the element without head or tail.
  std::ostringstream one;
  // The newline stands in front of a record and none follows it, so the document's tail has to
  // bring its own.
  PackageVersion("w", "n", "v", "b").toXML(one);
  EXPECT_EQ(one.str(),
            "\n<package warehouse=\"w\" name=\"n\" version=\"v\" base_version=\"b\" major=\"0\" minor=\"0\" "
            "label=\"\">\n</package>");

  // The reader appends.
  PackageVersionList list = sample();
  // The two sample records already in the list and the two read from the text make 4.
  std::istringstream in(kGolden);
  QU::PackageVersion_ListFromXML(in, list);
  EXPECT_EQ(list.size(), 4u);
}

// Each case changes one thing in a copy of the same record. Labels count neither in the record nor
// in its supplements, while the order and number of supplements, the minor number and the base
// version do.
TEST(StateDocumentTest, Equality) {
  const PackageVersion base = sample().front();
  PackageVersion label = base;
  label.packageVersion.label = L"other";
  EXPECT_EQ(label, base);
  PackageVersion swapped = base;
  std::swap(swapped.supplements.front(), swapped.supplements.back());
  EXPECT_FALSE(swapped == base);
  PackageVersion fewer = base;
  fewer.supplements.pop_back();
  EXPECT_FALSE(fewer == base);
  PackageVersion minor = base;
  minor.packageVersion.minor = 3;
  EXPECT_FALSE(minor == base);
  PackageVersion text = base;
  text.baseVersion = "10";
  EXPECT_FALSE(text == base);
  PackageVersion supplementLabel = base;
  supplementLabel.supplements.front().packageVersion.label = L"x";
  EXPECT_EQ(supplementLabel, base);
}

struct ReaderRow {
  const char* name;
  std::string document;
  std::vector<std::string> records;  // "warehouse|name|version|base|major.minor|label[ +supplement...]"
  // The records of a throwing row are compared too: the reader fills the caller's list as it goes
  // and leaves there what it had finished.
  bool throws = false;
};

// The label is narrowed character by character, which suits only ASCII labels such as those in the
// rows.
std::string describe(const PackageVersion& record) {
  std::string text = record.warehouse + "|" + record.name + "|" + record.version + "|" + record.baseVersion + "|" +
                     std::to_string(record.packageVersion.major) + "." + std::to_string(record.packageVersion.minor) +
                     "|" + std::string(record.packageVersion.label.begin(), record.packageVersion.label.end());
  for (const auto& supplement : record.supplements)
    text += " +" + supplement.warehouse + "|" + supplement.name + "|" + std::to_string(supplement.packageVersion.major) +
            "." + std::to_string(supplement.packageVersion.minor);
  return text;
}

TEST(StateDocumentTest, ReaderCases) {
  // Numbers keep their low 32 bits: -1 reads as 4294967295 and 4294967296 as 0. Leading blanks and
  // a plus sign are skipped and a tail is dropped, so "  +7z" gives 7, while "x1" does not start
  // with a number and gives 0.
  const std::vector<ReaderRow> rows = {
      {"a supplement before any package is ignored",
       "<packages><supplement warehouse=\"w\" name=\"s\" major=\"1\" minor=\"1\"/>"
       "<package name=\"p\" major=\"2\" minor=\"3\"/></packages>",
       {"|p|||2.3|"}},
      {"missing attributes read as empty and 0", "<packages><package/></packages>", {"||||0.0|"}},
      {"numbers: not a number, -1, blanks and sign, a tail, past 32 bits",
       "<packages><package major=\"x1\" minor=\"-1\"/><package major=\"  +7z\" minor=\"4294967296\"/></packages>",
       {"||||0.4294967295|", "||||7.0|"}},
      {"supplements go to the last package",
       "<packages><package name=\"a\"/><package name=\"b\"><supplement name=\"s\" major=\"-1\" minor=\"2\"/>"
       "</package><supplement name=\"t\"/></packages>",
       {"|a|||0.0|", "|b|||0.0| +|s|4294967295.2 +|t|0.0"}},
      {"other elements and text count for nothing",
       "<other><package name=\"a\">text<x/></package></other>",
       {"|a|||0.0|"}},
      {"entities decoded", "<packages><package name=\"&lt;&amp;&quot;&#65;\" label=\"&gt;\"/></packages>",
       {"|<&\"A|||0.0|>"}},
      {"a document cut short keeps the records before the fault",
       "<packages><package name=\"a\"/><package name=\"b\"",
       {"|a|||0.0|"},
       true},
      {"no document", "", {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    PackageVersionList list;
    std::istringstream in(row.document);
    if (row.throws) {
      EXPECT_THROW(QU::PackageVersion_ListFromXML(in, list), XML_exception);
    } else {
      QU::PackageVersion_ListFromXML(in, list);
    }
    std::vector<std::string> records;
    for (const auto& record : list) records.push_back(describe(record));
    // Outside the branches above, so that the cut-short document must yield record a but not the
    // unfinished b.
    EXPECT_EQ(records, row.records);
  }
}

}  // namespace
