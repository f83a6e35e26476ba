/*
 * Pins down which paths and component names the two glob functions cover. Two tables give path
 * against pattern and name against component pattern, and each row's message repeats its inputs so
 * a failing row can be found. A last test covers null inputs and the 1024-byte limit from both
 * sides. The rows are independent, since the functions keep no state between calls.
 */
#include "scanserver/matchpath/MatchPath.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct PathCase {
  const char* path;
  const char* pattern;
  bool isDirectory;
  bool matches;
};

TEST(MatchPath, Table) {
  // The unanchored rows fix how a pattern finds its start. "a/b" covers "/x/a/b" but not "/a/a/b":
  // the results fit a scan that, after a mismatch, begins the pattern anew at the next component
  // without retrying the current one. There the second a fails against b, and only b is left to
  // try against a. "*" takes the a of "/a/b" and leaves b over, so it covers "/a" alone.
  const PathCase cases[] = {
      {"/a/b/c", "/a/b/c", false, true},
      {"/a/b/c", "/a/b", false, false},
      {"/a/b/c", "/a/b/", false, true},
      {"/a/b", "/a/b/", false, false},
      {"/a/b", "/a/b/", true, true},
      {"/a/b", "b", true, false},
      {"/a/b/c", "c", false, true},
      {"/a/b/c", "b", false, false},
      {"/a/b/c", "b/", false, true},
      {"/x/a/b", "a/b", false, true},
      {"/a/a/b", "a/b", false, false},
      {"/a", "*", false, true},
      {"/a/b", "*", false, false},
      {"/a/file.txt", "*.txt", false, true},
      {"/a/b/file.txt", "/a/*.txt", false, false},
      {"/a/b", "/a//", false, true},
      {"/a/b/c", "/a//", false, false},
      {"/a/b/c", "/a//", true, true},
      {"/a", "", false, false},
      {"/a", "/", false, false},
      {"a/b", "/a/b", false, true},
      // The root exclusions' forms.
      {"/Volumes/Backup/.MobileBackups/x/y", "/Volumes/*/.MobileBackups/", false, true},
      {"/Volumes/Backup/.MobileBackups", "/Volumes/*/.MobileBackups/", false, false},
      {"/usr/libexec/xpcproxy", "/usr/libexec/xpcproxy", false, true},
      {"/usr/libexec/xpcproxy2", "/usr/libexec/xpcproxy", false, false},
      // Doubled and trailing separators in the path count for nothing.
      {"//a///b/", "/a/b", false, true},
      // The empty path and the root alone never match.
      {"", "*", false, false},
      {"/", "/", true, false},
      // An anchored pattern longer than the path.
      {"/a", "/a/b", false, false},
      {"/a/b", "/a/b/c/", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(match_path(c.path, c.pattern, c.isDirectory ? 1 : 0), c.matches ? 1 : 0)
        << "path " << c.path << (c.isDirectory ? " (folder)" : "") << " pattern '" << c.pattern << "'";
  }
}

struct ComponentCase {
  const char* pattern;
  const char* name;
  bool matches;
};

TEST(MatchPattern, Table) {
  // The whole name has to be used up: "*.gz" covers "notes.txt.gz" only because the star can grow
  // from "notes" to "notes.txt", while "*.txt" leaves ".gz" over. A star may stand for nothing, as
  // "a*" against "a" shows, yet the row "a**" expects 0 for the same name.
  const ComponentCase cases[] = {
      {"a*", "a", true},
      {"a**", "a", false},
      {"a?", "a", false},
      {"a*c", "abc", true},
      {"*b", "*ab", false},
      {"*", "", true},
      {"?", "", false},
      {"a?c", "abc", true},
      {"a*c", "ac", true},
      {"a*c", "abcd", false},
      {"*.txt", "notes.txt.gz", false},
      {"*.gz", "notes.txt.gz", true},
      {"ABC", "abc", false},  // bytes compare as they are
      {"", "", true},
      {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(match_pattern(c.pattern, c.name), c.matches ? 1 : 0)
        << "pattern '" << c.pattern << "' name '" << c.name << "'";
  EXPECT_EQ(match_pattern(nullptr, "a"), 0);
  EXPECT_EQ(match_pattern("a", nullptr), 0);
}

TEST(MatchPath, MissingInputsAndInputsOfMoreThan1024BytesNeverMatch) {
  EXPECT_EQ(match_path(nullptr, "*", 0), 0);
  EXPECT_EQ(match_path("/a", nullptr, 0), 0);

  // 1024 bytes is the longest input taken.
  const std::string path1024 = "/" + std::string(1023, 'a');
  // One slash and 1024 letters make 1025 bytes, one more than is taken, so the "*" that covers the
  // shorter path gives 0 here.
  const std::string path1025 = "/" + std::string(1024, 'a');
  EXPECT_EQ(match_path(path1024.c_str(), "*", 0), 1);
  EXPECT_EQ(match_path(path1025.c_str(), "*", 0), 0);
  EXPECT_EQ(match_path("/a", ("/" + std::string(1023, 'b') + "/").c_str(), 0), 0);

  // The limit holds for patterns too: 1023 stars and the slash are 1024 bytes and still match, and
  // one more star turns the same match into 0.
  const std::string pattern1024 = std::string(1023, '*') + "/";
  const std::string pattern1025 = std::string(1024, '*') + "/";
  EXPECT_EQ(match_path("/a/b", pattern1024.c_str(), 0), 1);
  EXPECT_EQ(match_path("/a/b", pattern1025.c_str(), 0), 0);

  // Every component of a 1024-byte input is kept: 512 one-byte components.
  std::string many;
  // 511 times "/x" and one "/y" are 512 components of two bytes each, the most that fit into 1024
  // bytes when none is empty.
  for (int i = 0; i < 511; ++i) many += "/x";
  many += "/y";
  ASSERT_EQ(many.size(), 1024u);
  EXPECT_EQ(match_path(many.c_str(), "y", 0), 1);
  // The count of x components matters: with 511, the scan described at the path table pairs off
  // 510 of them as mismatches and begins afresh at the last x, right before y.
  EXPECT_EQ(match_path(many.c_str(), "x/y", 0), 1);
}

}  // namespace
