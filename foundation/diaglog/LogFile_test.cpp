/*
 * Exercises the log file's helpers in one process, without a log server. The offset, header and
 * name cases compare returned strings and touch no file. The rotation and lock cases work on real
 * files in a temporary folder of their own. In the rotation case each call starts from the files
 * the previous one left, so its steps can't be reordered.
 */
#include "foundation/diaglog/LogFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;

TEST(LogFile, UtcOffsetText) {
  struct Case {
    long seconds;
    const char* text;
  };
  // Leftover seconds are dropped, not rounded: 7199 is one hour and 3599 seconds, which gives 59
  // minutes. One sign covers the whole text, and only the hour has a singular form.
  const Case cases[] = {
      {0, ""},
      {59, ""},
      {-59, ""},
      {60, "+1 minutes"},
      {3600, "+1 hour"},
      {7199, "+1 hour 59 minutes"},
      {7200, "+2 hours"},
      {19800, "+5 hours 30 minutes"},
      {-1800, "-30 minutes"},
      {-18000, "-5 hours"},
  };
  for (const auto& c : cases) EXPECT_EQ(diaglog::utc_offset_text(c.seconds), c.text) << c.seconds;
}

TEST(LogFile, HeaderNamesZoneOffsetAndAddress) {
  const std::string h = diaglog::log_header("IST", 19800, "https://example.test/kb");
  std::istringstream lines(h);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  // Fatal on a mismatch, because the fixed indices below reach 30 and would read past a shorter
  // vector.
  ASSERT_EQ(all.size(), 31u);
  EXPECT_EQ(all[0], "Quarix Diagnostics Log");
  EXPECT_EQ(all[8], "    gzip -dc /Library/Logs/QuarixDiagnostics.gz | less");
  EXPECT_EQ(all[13],
            "This system's timezone is IST (UTC +5 hours 30 minutes).  Times in this file are local.");
  EXPECT_EQ(all[19], "https://example.test/kb");
  EXPECT_EQ(all[29], " xpc       inter-process communication");
  // getline yields no entry after a final newline, so this empty entry means the header ends with
  // a blank line.
  EXPECT_EQ(all[30], "");
}

TEST(LogFile, RotatedNames) {
  EXPECT_EQ(diaglog::rotated_name("/a/QuarixDiagnostics.gz", 0), "/a/QuarixDiagnostics.gz");
  EXPECT_EQ(diaglog::rotated_name("/a/QuarixDiagnostics.gz", 1), "/a/QuarixDiagnostics.1.gz");
  EXPECT_EQ(diaglog::rotated_name("/a/log", 19), "/a/log.19.gz");
  // A dot in a folder name is not the file's extension.
  EXPECT_EQ(diaglog::rotated_name("/tmp/x.d/log", 2), "/tmp/x.d/log.2.gz");
}

void writeFile(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(LogFile, RotationShiftsFilesAndDropsTheOldest) {
  testkit::TempDir dir;
  const std::string live = (dir.path() / "d.gz").string();
  writeFile(live, "live");
  writeFile(diaglog::rotated_name(live, 1), "one");
  writeFile(diaglog::rotated_name(live, 2), "two");
  // The count includes the live file: 3 leaves room for .1 and .2, so "two" is dropped.
  diaglog::rotate_logfiles(live, 3);
  EXPECT_FALSE(fs::exists(live));
  EXPECT_EQ(readFile(diaglog::rotated_name(live, 1)), "live");
  EXPECT_EQ(readFile(diaglog::rotated_name(live, 2)), "one");
  EXPECT_FALSE(fs::exists(diaglog::rotated_name(live, 3)));

  // A gap in the numbering moves along with the files.
  writeFile(live, "new");
  fs::remove(diaglog::rotated_name(live, 1));
  // Only .2 ("one") and the live file exist here; they move to .3 and .1, leaving .2 empty.
  diaglog::rotate_logfiles(live, 4);
  EXPECT_EQ(readFile(diaglog::rotated_name(live, 1)), "new");
  EXPECT_FALSE(fs::exists(diaglog::rotated_name(live, 2)));
  EXPECT_EQ(readFile(diaglog::rotated_name(live, 3)), "one");

  // A count of one keeps no older file.
  writeFile(live, "only");
  diaglog::rotate_logfiles(live, 1);
  EXPECT_FALSE(fs::exists(live));
  // Still the previous step's file: the live one was removed, not moved over it.
  EXPECT_EQ(readFile(diaglog::rotated_name(live, 1)), "new");
}

TEST(LogFile, OnlyOneHolderOfTheLock) {
  testkit::TempDir dir;
  const std::string live = (dir.path() / "d.gz").string();
  const int first = diaglog::open_log(live);
  ASSERT_GE(first, 0);
  EXPECT_EQ(diaglog::open_log(live), -1);  // a second open file description is refused
  ::close(first);
  const int again = diaglog::open_log(live);
  EXPECT_GE(again, 0);
  ::close(again);
  EXPECT_EQ(diaglog::open_log(std::string(1024, 'x')), -1);  // longer than a log path may be
}

}  // namespace
