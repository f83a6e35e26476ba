/*
 * Builds a small real tree on disk, with a link to a second temporary folder, and runs both walks
 * over it through the static functions of QMEInstallerFileManager. The visitors record paths
 * relative to the tree, so a test can compare a visit order as one list and see both what was
 * reported and when. SetUp rebuilds the tree for each test, which lets a test rename folders or
 * put links in their place without disturbing the others.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "installer/filemanager/QMEInstallerFileManager.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;

class DirectoryWalkTest : public ::testing::Test {
 protected:
  testkit::TempDir tree;
  testkit::TempDir outside;

  std::string at(const std::string& relative) const { return (tree.path() / relative).string(); }
  void file(const std::string& relative) const {
    fs::create_directories(fs::path(at(relative)).parent_path());
    std::ofstream(at(relative)) << "x";
  }
  // The names matter: "Library" and "LibraryX" share a plain-text prefix, "a/b/deep.txt" gives a
  // third level, and "link" leads to a folder that neither walk may report from.
  void SetUp() override {
    file("Library/inner.txt");
    file("LibraryX/inner.txt");
    file("a/b/deep.txt");
    file("c.txt");
    fs::create_directories(at("d"));
    file("d/e.txt");
    // Joining an absolute path with operator/ replaces the left side, so this file lands in the
    // outside folder and not below the tree.
    file(outside.path().string() + "/secret.txt");
    fs::create_symlink(outside.path(), at("link"));
  }
  std::string relative(const std::string& full) const {
    return fs::path(full).lexically_relative(tree.path()).string();
  }
};

TEST_F(DirectoryWalkTest, DepthFirstInNameOrderWithoutLinksAndExcludedPrefix) {
  std::vector<std::string> seen;
  EXPECT_TRUE(QMEInstallerFileManager::walkDirectory(tree.path().string(), "", std::optional<std::string>("Library"),
                                                     [&](const std::string& path, bool isDirectory) {
                                                       seen.push_back(relative(path) + (isDirectory ? "/" : ""));
                                                       return true;
                                                     }));
  // "Library" and "LibraryX" are both reported but, sharing the prefix as
  // plain text, neither is entered.
  EXPECT_EQ(seen, (std::vector<std::string>{"Library/", "LibraryX/", "a/", "a/b/", "a/b/deep.txt", "c.txt", "d/",
                                            "d/e.txt"}));
  seen.clear();
  // The optional is typed because a bare std::nullopt would fit both overloads. Starting at "a"
  // reports what lies below it but not "a" itself, and the visitor still gets full paths, which
  // become relative to the root again.
  EXPECT_TRUE(QMEInstallerFileManager::walkDirectory(tree.path().string(), "a", std::optional<std::string>(),
                                                     [&](const std::string& path, bool) {
                                                       seen.push_back(relative(path));
                                                       return true;
                                                     }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b", "a/b/deep.txt"}));
}

TEST_F(DirectoryWalkTest, VisitorStopsTheWalkAtTheThirdEntry) {
  int visits = 0;
  // The counter is raised before the comparison: visits 1 and 2 answer true, visit 3 answers false
  // and makes the whole walk return false.
  EXPECT_FALSE(QMEInstallerFileManager::walkDirectory(tree.path().string(), "",
                                                      std::optional<std::vector<std::string>>(),
                                                      [&](const std::string&, bool) { return ++visits < 3; }));
  EXPECT_EQ(visits, 3);
}

TEST_F(DirectoryWalkTest, FolderSwappedForALinkIsNotEntered) {
  // Once "d" has been reported, it becomes a link to a folder outside the
  // tree: neither walk may report what lies there.
  auto swapD = [&](const std::string& path) {
    // This runs inside the visitor, after "d" has been reported and before the walk gets to enter
    // it.
    if (relative(path) != "d") return;
    fs::rename(at("d"), at("d-old"));
    fs::create_symlink(outside.path(), at("d"));
  };
  std::vector<std::string> seen;
  EXPECT_TRUE(QMEInstallerFileManager::walkDirectory(tree.path().string(), "", std::optional<std::string>(),
                                                     [&](const std::string& path, bool) {
                                                       seen.push_back(relative(path));
                                                       swapD(path);
                                                       return true;
                                                     }));
  for (const auto& s : seen) EXPECT_EQ(s.find("secret"), std::string::npos) << s;

  // The first walk left "d" as a link and the real folder as "d-old". Removing the link does not
  // touch its target, and the rename restores the tree for the second walk.
  fs::remove(at("d"));
  fs::rename(at("d-old"), at("d"));
  seen.clear();
  EXPECT_FALSE(QMEInstallerFileManager::breadthFirstSearchOfDirectory(
      tree.path().string(), [](const std::string&) { return true; },
      [&](const std::string& path, bool) {
        seen.push_back(relative(path));
        swapD(path);
        return false;
      }));
  for (const auto& s : seen) EXPECT_EQ(s.find("secret"), std::string::npos) << s;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "d/e.txt"), 0);
}

TEST_F(DirectoryWalkTest, BreadthFirstVisitsEachLevelBeforeTheNext) {
  std::vector<std::string> seen;
  // Refusing "LibraryX" in the filter keeps its inner.txt out of the result, while the folder
  // itself is still reported. The match is the only item on the third level, so the full order of
  // the two levels above it is seen first.
  EXPECT_TRUE(QMEInstallerFileManager::breadthFirstSearchOfDirectory(
      tree.path().string(), [&](const std::string& path) { return relative(path) != "LibraryX"; },
      [&](const std::string& path, bool) {
        seen.push_back(relative(path));
        return relative(path) == "a/b/deep.txt";
      }));
  EXPECT_EQ(seen, (std::vector<std::string>{"Library", "LibraryX", "a", "c.txt", "d", "Library/inner.txt", "a/b",
                                            "d/e.txt", "a/b/deep.txt"}));
  // With no folder queued and no match, the search runs out of items and answers false.
  EXPECT_FALSE(QMEInstallerFileManager::breadthFirstSearchOfDirectory(
      tree.path().string(), [](const std::string&) { return false; }, [](const std::string&, bool) { return false; }));
}

}  // namespace
