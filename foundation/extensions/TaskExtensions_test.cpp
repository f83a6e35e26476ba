/*
 * Runs real shell commands through Task and checks the status, the kept tail of each stream and
 * the cases in which nothing is started. Each case builds a fresh Task, since one that has taken a
 * launch path refuses another run. The trimming and decoding of output is also tested directly
 * through appendData, without a child process. The commands need a POSIX shell at /bin/sh.
 */
#include "foundation/extensions/TaskExtensions.h"

#include "foundation/extensions/StringExtensions.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

namespace {
using namespace foundation::NSTaskExtensions;

TEST(TaskExtensions, KeepsTheTailOfLongOutput) {
  Task task;
  std::string out, err;
  std::optional<int> status;
  // 50,000 characters: "0123456789" five thousand times, then a marker on standard error.
  ASSERT_TRUE(task.launchTask(std::string("/bin/sh"),
                              std::vector<std::string>{"-c",
                                                       "i=0; while [ $i -lt 5000 ]; do printf 0123456789; "
                                                       "i=$((i+1)); done; printf done >&2"},
                              &out, &err, &status));
  // An empty optional never equals a number, so this also proves that the status was written.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.size(), kMaximumStdOutBufferSize);
  // Of 50,000 characters the first 18,000 are dropped. That is a multiple of ten, so the kept tail
  // begins again at "0".
  EXPECT_EQ(out.substr(0, 10), "0123456789");
  EXPECT_EQ(err, "done");
}

TEST(TaskExtensions, ReportsFailureStatusAndRefusesReuse) {
  Task task;
  std::string out, err;
  std::optional<int> status;
  EXPECT_FALSE(task.launchTask(std::string("/bin/sh"), std::vector<std::string>{"-c", "echo partial; exit 3"},
                               &out, &err, &status));
  EXPECT_EQ(status, 3);
  // Output collected before a failing exit is still handed over; only the return value and the
  // status tell of the failure.
  EXPECT_EQ(out, "partial\n");

  // A sentinel that no run here would produce: if it survives, the refused call left the
  // out-argument alone.
  std::optional<int> untouched = 77;
  EXPECT_FALSE(task.launchTask(std::string("/bin/true"), std::nullopt, nullptr, nullptr, &untouched));
  EXPECT_EQ(untouched, 77);

  Task blank;
  EXPECT_FALSE(blank.launchTask(std::string(" "), std::nullopt, nullptr, nullptr, &untouched));
  EXPECT_EQ(untouched, 77);
  // Refusal of a blank path happens before anything is stored, so the same Task can still be
  // launched, as the next line does.
  EXPECT_FALSE(blank.launchPath());
  EXPECT_TRUE(blank.launchTask(std::string("/bin/true"), std::nullopt, nullptr, nullptr, nullptr));
}

TEST(TaskExtensions, ProgramThatCannotStartGivesMinusOne) {
  Task task;
  std::string err;
  std::optional<int> status;
  EXPECT_FALSE(task.launchTask(std::string("/nonexistent/program"), std::nullopt, nullptr, &err, &status));
  EXPECT_EQ(status, -1);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the message holds the system's error text and is left unchecked.
  EXPECT_EQ(err.rfind("NSInvalidArgumentException: ", 0), 0u) << err;
}

TEST(TaskExtensions, EndsWithTheProgramWhileABackgroundProcessHoldsThePipes) {
  Task task;
  std::string out, err;
  std::optional<int> status;
  // The background sleep inherits both pipes and outlives the shell by far.
  ASSERT_TRUE(task.launchTask(std::string("/bin/sh"),
                              std::vector<std::string>{"-c", "sleep 600 & echo $!; printf warn >&2"}, &out,
                              &err, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err, "warn");
  // std::stol throws on empty text, so the test stops here if the shell printed no process id.
  ASSERT_FALSE(out.empty());
  pid_t background = static_cast<pid_t>(std::stol(out));
  ASSERT_GT(background, 0);
  // The sleep would otherwise linger for up to ten minutes after the test. The check above matters
  // because kill with 0 or a negative number addresses process groups.
  kill(background, SIGKILL);
}

TEST(TaskExtensions, AppendDataKeepsWholeCharacters) {
  std::string text = "ab";
  appendData(std::string_view("c\xC3\xA9"), &text, 3);  // "abcé" keeps "bcé"
  EXPECT_EQ(text, "bc\xC3\xA9");
  appendData(std::string_view("\xFF"), &text, 10);  // malformed byte: replacement character
  EXPECT_EQ(text, "bc\xC3\xA9\xEF\xBF\xBD");
  std::string same = "x";
  // Each of the three calls has one argument that makes it do nothing: a limit of 0, null data and
  // a null target. A limit of 0 therefore leaves the text and does not empty it.
  appendData(std::string_view("y"), &same, 0);
  appendData(std::nullopt, &same, 5);
  appendData(std::string_view("y"), nullptr, 5);
  EXPECT_EQ(same, "x");
}

TEST(TaskExtensions, MultiByteCharactersSurviveChunking) {
  Task task;
  std::string out;
  // 20,000 two-byte characters cross many read boundaries.
  ASSERT_TRUE(task.launchTask(std::string("/bin/sh"),
                              std::vector<std::string>{"-c",
                                                       "i=0; while [ $i -lt 2000 ]; do printf "
                                                       "'\\303\\251\\303\\251\\303\\251\\303\\251\\303\\251"
                                                       "\\303\\251\\303\\251\\303\\251\\303\\251\\303\\251'; "
                                                       "i=$((i+1)); done"},
                              &out, nullptr, nullptr));
  // The text is 40,000 bytes but only 20,000 characters. It exceeds the 32,000 limit in bytes and
  // not in characters, so full length shows that the limit counts characters.
  EXPECT_EQ(foundation::text::characterCount(out), 20000u);
  // A character cut between two reads and decoded in halves would leave U+FFFD in the text.
  EXPECT_EQ(out.find("\xEF\xBF\xBD"), std::string::npos);
}

}  // namespace
