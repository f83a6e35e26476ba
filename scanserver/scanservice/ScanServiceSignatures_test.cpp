// Signatures compiled from the public formats, detected through the scanner
// service: a client's files are swept with them like any threat.

#include "scanserver/scanservice/ScanServiceTestSupport.h"
#include "testing/enginefixture/SignatureFiles.h"

namespace {

using namespace scanservicetest;

// Both the hash signature and the matching file are made from this one string, so a change here
// keeps them in step.
const std::string kHashed = "a file known by its hash";

class SignatureServiceTest : public ScannerServiceTest {
 protected:
  // Runs from SetUp before the first engine context loads its data, so the signatures must be
  // compiled in here and not later.
  void installData() override {
    // The gap takes two or three bytes: "ab" fits, "abcd" is one too many. The second pattern is
    // 14 bytes long and must start 14 bytes before the end, so a single byte after it moves the
    // start to 15 and the match is lost.
    const std::string ndb = "Public.Wildcard:0:*:" + hexOf("PUBLIC-") + "{2-3}" + hexOf("-WILDCARD") +
                            "\nPublic.Placed:0:EOF-14:" + hexOf("PLACED-AT-END!") + "\n";
    const std::string hdb = md5Hex(kHashed) + ":" + std::to_string(kHashed.size()) + ":Public.Hashed\n";
    installTestSet(root, [&](vdl::CompileOptions& o) {
      const auto report = addSources(o, {{"public.ndb", ndb}, {"public.hdb", hdb}});
      EXPECT_TRUE(report.refused.empty());
    });
  }
};

TEST_F(SignatureServiceTest, FilesAreFoundByPatternsWithWildcardsAndByTheirHashes) {
  Client client;
  ASSERT_TRUE(client.connected());
  client.configure({{"archive", true}, {"pua", false}, {"ondemand", true}});
  const struct {
    const char* id;
    std::string content;
    const char* threat;  // null: clean
  } files[] = {
      {"wildcard", "..PUBLIC-ab-WILDCARD..", "Public.Wildcard"},
      {"wildcard-gap-too-long", "..PUBLIC-abcd-WILDCARD..", nullptr},
      {"placed", std::string(3u << 19, '.') + "PLACED-AT-END!", "Public.Placed"},
      {"placed-not-at-end", "PLACED-AT-END!.", nullptr},
      {"hashed", kHashed, "Public.Hashed"},
      {"hashed-one-byte-more", kHashed + ".", nullptr},
  };
  // The id serves as both file name and request id. Each answer is awaited before the next request
  // goes out, so a failure names its own file.
  for (const auto& f : files) {
    client.send("scan " + std::string(f.id) + " " + writeFile(root.path() / f.id, f.content).string());
    auto answer = client.answer(f.id);
    ASSERT_TRUE(answer) << f.id;
    if (!f.threat) {
      EXPECT_EQ(answer->record, Dictionary{}) << f.id;
      continue;
    }
    EXPECT_EQ(*answer->record.find("ScanResult"), Value(4)) << f.id;
    EXPECT_EQ(*answer->record.find("ScanThreat"), Value(f.threat)) << f.id;
    EXPECT_EQ(*answer->record.find("ScanThreatClass"), Value(1)) << f.id;
  }
}

}  // namespace
