/*
 * These tests report small temporary files or made-up paths to a lister and compare its lists,
 * digests and listing text with exact expected values. They cover the choice of list by state and
 * type, a checksum independent of order, and the layout of the listing.
 */
#include "scanserver/engine/QMEIDELister.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

class IDEListerTest : public ::testing::Test {
 protected:
  testkit::TempDir dir{"ide-lister"};
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = (dir.path() / name).string();
    // The unnamed stream closes at the end of this statement, so the content is on disk before the
    // path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

TEST_F(IDEListerTest, FilesEachStateInItsListAndDigestsLoadedSignatureFiles) {
  QMEIDELister lister;
  struct Report {
    std::string name;
    uint32_t state;
    uint32_t type;
  };
  // c.v and h.vdb are loaded but have type 3, so they are listed without a digest. States 1, 4 and
  // 7 all count as failed.
  const Report reports[] = {{"a.vdb", 0, 0}, {"b.vdb", 2, 0}, {"c.v", 0, 3},   {"d.vdb", 3, 0},
                            {"e.vdb", 1, 0}, {"f.vdb", 4, 0}, {"g.vdb", 7, 3}, {"h.vdb", 2, 3}};
  for (const Report& r : reports) lister.addIDE(file(r.name, r.name).c_str(), r.state, r.type);
  EXPECT_EQ(lister.getSortedIDEArray(), (std::vector<std::string>{"a.vdb", "c.v", "b.vdb", "h.vdb"}));
  EXPECT_EQ(lister.getFailedIDEArray(), (std::vector<std::string>{"e.vdb", "f.vdb", "g.vdb"}));
  ASSERT_EQ(lister.ideChecksum().size(), 2u) << "a.vdb and b.vdb only";
  EXPECT_EQ(lister.ideChecksum()[0], "4e528ead71ae5346cdd99867a6edeec4");  // MD5 of "a.vdb"
}

TEST_F(IDEListerTest, TheChecksumIgnoresOrderAndCaseAndAnUnreadableFileCountsAsEmpty) {
  QMEIDELister one, two, empty;
  const std::string a = file("a.vdb", "alpha"), b = file("b.vdb", "beta");
  one.addIDE(a.c_str(), 0, 0);
  one.addIDE(b.c_str(), 2, 0);
  // The order is reversed and b.vdb is now current instead of old; neither may change the
  // checksum.
  two.addIDE(b.c_str(), 0, 0);
  two.addIDE(a.c_str(), 0, 0);
  EXPECT_EQ(one.getChecksum(), two.getChecksum());
  EXPECT_EQ(one.getChecksum().size(), 32u);
  EXPECT_EQ(one.getChecksum().find_first_of("abcdef"), std::string::npos) << "upper case";
  // MD5 of nothing, upper-cased, when there is no digest.
  EXPECT_EQ(empty.getChecksum(), "D41D8CD98F00B204E9800998ECF8427E");
  empty.addChecksum((dir.path() / "missing").c_str());
  EXPECT_EQ(empty.ideChecksum(), std::vector<std::string>{"d41d8cd98f00b204e9800998ecf8427e"});
}

TEST_F(IDEListerTest, TheListingHasFourSortedSectionsNineNamesToALine) {
  QMEIDELister lister;
  // Adding from 9 down to 0 shows that the listing sorts. Type 3 keeps the lister from opening
  // these paths.
  for (int i = 9; i >= 0; --i) lister.addIDE(("/x/n" + std::to_string(i) + ".vdb").c_str(), 0, 3);
  lister.addIDE("/x/broken.vdb", 1, 0);
  const std::string listing = lister.getSortedIDEListing();
  std::string current = "\t";
  for (int i = 0; i < 9; ++i) current += "      n" + std::to_string(i) + ".vdb  ";
  current += "\n\t      n9.vdb  ";
  // After the current names, the first line break ends their section and the other two stand for
  // the empty old and incompatible sections.
  EXPECT_EQ(listing,
            "Quarix Anti-Virus failed to load the following IDE files:\n\t  broken.vdb  \n"
            "Using IDE files:\n" +
                current +
                "\n"
                "\n"
                "\n");
}

}  // namespace
