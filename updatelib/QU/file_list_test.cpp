// The path filter of a product's files and the repository's file list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QU/FileList.h"
#include "updatelib/QU/Handle.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/PathFilter.h"
#include "updatelib/QUL/TextConversion.h"

namespace {

namespace fs = std::filesystem;

// The pattern has to cover the whole path, case counts, and a star also runs across slashes. For
// "*.dat" against "a.dat.dat" the star takes "a", ".dat" matches the first one and the second is
// left over, so there is no match; a closing star takes up that rest.
TEST(PathFilterTest, Patterns) {
  const struct {
    const char* pattern;
    const char* path;
    bool matches;
  } rows[] = {
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "any/path", true},
      {"**", "x", true},
      {"lib/*", "lib/a", true},
      {"lib/*", "lib/a/b", true},
      {"lib/*", "xlib/a", false},
      {"*/a", "x/a", true},
      {"*/a", "x/a/b", false},
      {"*.dat", "a.dat", true},
      {"*.dat", "a.dat.dat", false},  // the first ".dat" is taken and never moved on
      {"*.dat*", "a.dat.dat", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"abc", "abcd", false},
      {"ABC", "abc", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(QU::matchesPattern(row.pattern, row.path), row.matches) << row.pattern << " / " << row.path;
}

// Sets just the folder and the name, the two parts the filter's path is put together from.
bramble::contents_entry entry(const std::wstring& directory, const std::wstring& name) {
  bramble::contents_entry file;
  file.decode_directory = bramble::path(directory);
  file.file_name = name;
  return file;
}

TEST(PathFilterTest, FilterOrderHomeFolderAndPrefix) {
  QU::Handle session;
  QU::PHandle product(&session, "QAV", "1.0", "");
  const auto readme = entry(L"doc", L"readme.txt");
  EXPECT_TRUE(QU::filterContentEntry(product, readme, L"", L""));  // no filters: everything

  // The arguments are priority, include (1) or exclude (0), and pattern. The highest priority is
  // tried first and the first match decides: doc/readme.txt is stopped by "*.txt" at 5 before "*"
  // at 1 could let it in, while bin/av misses "*.txt" and reaches "*".
  product.addFilter(1, 1, "*");
  product.addFilter(5, 0, "*.txt");
  EXPECT_FALSE(QU::filterContentEntry(product, readme, L"", L""));
  EXPECT_TRUE(QU::filterContentEntry(product, entry(L"bin", L"av"), L"", L""));

  // Equal priorities: the later one is tried first.
  product.addFilter(5, 1, "doc/*");
  product.addFilter(3, 0, "doc/*");
  std::vector<std::pair<int, std::string>> order;
  for (const auto& filter : product.filters()) order.emplace_back(filter.priority, filter.pattern);
  EXPECT_EQ(order, (std::vector<std::pair<int, std::string>>{{5, "doc/*"}, {5, "*.txt"}, {3, "doc/*"}, {1, "*"}}));
  EXPECT_TRUE(QU::filterContentEntry(product, readme, L"", L""));

  // The home folder goes in front unless "."; the prefix comes off the front.
  QU::PHandle homed(&session, "QAV", "1.0", "");
  // With the home folder the path is "Home/doc/readme.txt" and is excluded. With "." it stays
  // "doc/readme.txt", which no filter matches, and an unmatched file is let in.
  homed.addFilter(1, 0, "Home/doc/*");
  EXPECT_FALSE(QU::filterContentEntry(homed, readme, L"", L"Home"));
  EXPECT_TRUE(QU::filterContentEntry(homed, readme, L"", L"."));
  // The prefix is taken off after the home folder went on: "Home/doc/readme.txt" is back to
  // "doc/readme.txt" and escapes the exclusion.
  EXPECT_TRUE(QU::filterContentEntry(homed, readme, L"Home/", L"Home"));
  EXPECT_FALSE(QU::filterContentEntry(homed, readme, L"Other/", L"Home"));  // no such prefix: kept whole
}

class FileListTest : public ::testing::Test {
 protected:
  // Saving does not create the catalogue folder, so it has to be there first.
  FileListTest() { fs::create_directories(catalogue_); }

  void save(const std::set<std::wstring>& names) { utils::SaveFileList(root(), "qdds.local.xml.file.txt", names); }
  std::vector<std::string> lines() const {
    std::ifstream in(list_, std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  // Drops the first line, the time of writing, which differs from run to run. An empty or absent
  // file gives no names.
  std::vector<std::string> namesWritten() const {
    auto all = lines();
    if (!all.empty()) all.erase(all.begin());
    return all;
  }
  std::string root() const { return dir_.path().string(); }

  // Has to be declared before catalogue_ and list_, which are initialised from its path.
  testkit::TempDir dir_{"quarix-qu-filelist"};
  fs::path catalogue_ = dir_.path() / "catalogue";
  fs::path list_ = catalogue_ / "qdds.local.xml.file.txt";
};

TEST_F(FileListTest, NamesAreMergedInOrderUnderATimeLine) {
  // The list on disk holds A and C and the call adds B and A, so the merged result is A, B, C with
  // A written once.
  std::ofstream(list_, std::ios::binary) << "2015-03-07T09:05:01Z\nA\nC\n";
  save({L"B", L"A"});
  EXPECT_EQ(namesWritten(), (std::vector<std::string>{"A", "B", "C"}));
  // The time of writing, in UTC.
  utils::ISO8601Timestamp time;
  ASSERT_TRUE(time.FromString(lines().front()));
  EXPECT_TRUE(time.utc);
  std::ostringstream again;
  // Writing the parsed time out again must give the same text, which fixes the format of the line
  // as well as its value.
  time.ToStream(again);
  EXPECT_EQ(again.str(), lines().front());
  EXPECT_FALSE(fs::exists(list_.string() + ".tmp"));

  // Bytes from 0x80 widen to negative characters and sort before the
  // others; an empty line is the empty name; nothing is ever dropped.
  save({utils::NarrowToWide("\xC3\xA9t\xC3\xA9"), L""});
  // Saving no names still merges with the disk, so the list keeps its five entries. The accented
  // name comes before "A" because its first byte, 0xC3, widens to -61, below 65.
  save({});
  EXPECT_EQ(namesWritten(), (std::vector<std::string>{"", "\xC3\xA9t\xC3\xA9", "A", "B", "C"}));

  std::set<std::wstring> loaded = {L"Z"};
  utils::ISO8601Timestamp stamp;
  // Loading adds to the set it is given: "Z" and the five names on disk make six.
  utils::LoadFileList(root(), "qdds.local.xml.file.txt", loaded, stamp);
  EXPECT_EQ(loaded.size(), 6u);
  EXPECT_EQ(stamp.year, time.year);
  EXPECT_TRUE(stamp.utc);
}

TEST_F(FileListTest, AWriteTheDiskRefusesKeepsTheOldListWhole) {
  const std::string old = "2015-03-07T09:05:01Z\nA\nC\n";
  std::ofstream(list_, std::ios::binary) << old;
  // Every write to /dev/full fails for lack of space, so the save breaks in its temporary file,
  // before the old list could be replaced.
  ASSERT_EQ(::symlink("/dev/full", (list_.string() + ".tmp").c_str()), 0);
  save({L"B"});
  std::ifstream in(list_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), old);
  // symlink_status looks at the link itself and not at the device behind it, so a link left behind
  // would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(list_.string() + ".tmp")));  // the temporary file removed

  // A list that cannot be written at all leaves nothing either.
  fs::remove_all(catalogue_);
  // With the folder gone the save must fail quietly and must not bring the folder back.
  save({L"B"});
  EXPECT_FALSE(fs::exists(catalogue_));
}

}  // namespace
