#include "configd/networkstatus/quarixlogger2.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// The logger's clients are opened once per process, so every test's lines go
// to one file, set before the first use; tests tell their lines apart by
// identity and text.
const std::filesystem::path& syslogFile() {
  static testkit::TempDir dir("quarixlogger2");
  static const std::filesystem::path file = [] {
    auto path = dir.path() / "system.log";
    ::setenv("QUARIX_SYSLOG_FILE", path.c_str(), 1);
    return path;
  }();
  return file;
}

// (identity, message) of every line written so far.
std::vector<std::pair<std::string, std::string>> writtenLines() {
  std::vector<std::pair<std::string, std::string>> lines;
  std::ifstream in(syslogFile());
  for (std::string line; std::getline(in, line);) {
    if (auto parsed = platform::asl::parseSyslogLine(line))
      lines.emplace_back(parsed->identity, parsed->message);
  }
  return lines;
}

bool written(const std::string& identity, const std::string& message) {
  const auto lines = writtenLines();
  return std::find(lines.begin(), lines.end(), std::make_pair(identity, message)) != lines.end();
}

template <typename F>
void onFreshThread(F body) {
  std::thread(body).join();
}

TEST(QuarixLogger2, UseCountsNestPerThreadAndTheLastCloseReleasesTheQueue) {
  syslogFile();
  onFreshThread([] {
    const unsigned long thread = quarixlogger2_thread_number();
    quarixlogger2_close(thread);  // nothing to close yet
    EXPECT_EQ(quarixlogger2_use_count(thread), 0u);
    quarixlogger2_open("QMENetworkStatusInfo", thread);
    const int clients = platform::asl_open_client_count();
    quarixlogger2_open("Another", thread);
    EXPECT_EQ(quarixlogger2_use_count(thread), 2u);
    EXPECT_EQ(platform::asl_open_client_count(), clients) << "the second open only counts";

    quarixlogger2_close(thread);
    EXPECT_EQ(quarixlogger2_use_count(thread), 1u);
    EXPECT_EQ(platform::asl_open_client_count(), clients) << "one close of two keeps the queue";
    quarixlogger2_log(thread, platform::ASL_LEVEL_NOTICE, "still %s", "mine");

    quarixlogger2_close(thread);
    EXPECT_EQ(quarixlogger2_use_count(thread), 0u);
    EXPECT_EQ(platform::asl_open_client_count(), clients - 1) << "the last close releases it";
    EXPECT_TRUE(written("QMENetworkStatusInfo", "still mine")) << "the first open named the client";
  });
}

TEST(QuarixLogger2, AReleasedWorkQueueWritesItsPendingLinesFirst) {
  syslogFile();
  onFreshThread([] {
    const unsigned long thread = quarixlogger2_thread_number();
    quarixlogger2_open("PendingLines", thread);
    for (int i = 0; i < 300; ++i) quarixlogger2_log(thread, platform::ASL_LEVEL_INFO, "line %d", i);
    quarixlogger2_close(thread);
    // Nothing waits here: closing wrote them.
    std::vector<std::string> mine;
    for (const auto& [identity, message] : writtenLines()) {
      if (identity == "PendingLines") mine.push_back(message);
    }
    ASSERT_EQ(mine.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(mine[static_cast<std::size_t>(i)], "line " + std::to_string(i));
  });
}

// Which queue writes a thread's line without a work queue of its own: the
// control queue until the process default exists, then the default, named by
// the first opener. Run in a process of its own, where nothing opened yet.
TEST(QuarixLogger2, ThreadsWithoutAWorkQueueWriteThroughTheDefaults) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        syslogFile();
        onFreshThread([] { quarixlogger2_log(quarixlogger2_thread_number(), 5, "before any open"); });
        if (!testkit::eventually([] { return written("<no sender name>", "before any open"); })) std::exit(1);
        onFreshThread([] { quarixlogger2_open("FirstOpener", quarixlogger2_thread_number()); });
        onFreshThread([] { quarixlogger2_open("SecondOpener", quarixlogger2_thread_number()); });
        onFreshThread([] { quarixlogger2_log(quarixlogger2_thread_number(), 5, "after the opens"); });
        if (!testkit::eventually([] { return written("FirstOpener", "after the opens"); })) std::exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
