/*
 * Exercises the per-thread logger client by counting how many system-log clients are open before,
 * during and after each step. The counter is shared by the whole process, so a case first takes a
 * base value and then checks differences from it. Work runs on short-lived threads because a
 * record belongs to one thread and would otherwise carry over from case to case. Two further cases
 * check the base-name helper against a table and read a written log line back from a file named by
 * an environment variable.
 */
#include "foundation/logger/Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "testing/testkit/SandboxRoot.h"

namespace {

// Each case runs on a fresh thread, so it starts without a logger record.
template <typename F>
void onFreshThread(F body) {
  // The join matters for the counts: a thread's key destructors have run by the time it returns,
  // so the caller sees the client count after cleanup.
  std::thread(body).join();
}

TEST(LoggerTest, OpensNestAndTheFirstIdentityStays) {
  onFreshThread([] {
    int base = platform::asl_open_client_count();
    quarixlogger_open("scanserver", "com.quarix.scanserver");
    platform::aslclient first = quarixlogger_getclient();
    quarixlogger_open("other", "com.quarix.other");
    EXPECT_EQ(quarixlogger_getclient(), first);
    EXPECT_EQ(platform::asl_client_ident(first), "scanserver");
    EXPECT_EQ(platform::asl_client_facility(first), "com.quarix.scanserver");
    // The second open found a record and only raised its use count to 2, so just one client was
    // added.
    EXPECT_EQ(platform::asl_open_client_count(), base + 1);
    quarixlogger_close();
    EXPECT_EQ(quarixlogger_getclient(), first);  // still open after one of two closes
    quarixlogger_close();
    EXPECT_EQ(platform::asl_open_client_count(), base);
    // The second close deleted the record and cleared the thread's slot, so this one finds null
    // and returns early.
    quarixlogger_close();  // no record any more: nothing happens
    EXPECT_EQ(platform::asl_open_client_count(), base);
  });
}

TEST(LoggerTest, FallbackClientThenOpenOnlyCountsUp) {
  onFreshThread([] {
    int base = platform::asl_open_client_count();
    // With no record yet, asking for the client opens the fallback one and leaves the use count at
    // 1.
    platform::aslclient client = quarixlogger_getclient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(platform::asl_client_ident(client), "<no asl_client>");
    EXPECT_EQ(platform::asl_client_facility(client), "com.quarix.logger");
    quarixlogger_open("Quarix Distant Object", "com.quarix.deskguard.libQuarixDistantObject");
    EXPECT_EQ(quarixlogger_getclient(), client);
    EXPECT_EQ(platform::asl_client_ident(quarixlogger_getclient()), "<no asl_client>");
    // The count goes from 2 to 1 here, because the implicit open counts like an explicit one and
    // needs its own close.
    quarixlogger_close();
    EXPECT_EQ(platform::asl_open_client_count(), base + 1);
    quarixlogger_close();
    EXPECT_EQ(platform::asl_open_client_count(), base);
  });
}

TEST(LoggerTest, CloseOnAThreadThatNeverOpenedDoesNothing) {
  int base = platform::asl_open_client_count();
  onFreshThread([] { quarixlogger_close(); });
  EXPECT_EQ(platform::asl_open_client_count(), base);
}

TEST(LoggerTest, EveryThreadHasItsOwnClientAndCount) {
  constexpr int kThreads = 16;
  int base = platform::asl_open_client_count();
  std::vector<std::thread> threads;
  std::vector<platform::aslclient> clients(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::atomic<int> opened{0};
  std::atomic<bool> release{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &clients, &failures, &opened, &release] {
      std::string ident = "worker " + std::to_string(t);
      // Depth varies by thread: t = 0 opens once, t = 1 twice, t = 2 three times, then it repeats.
      // The closing loop below must use the same bound to bring each count back to zero.
      for (int depth = 0; depth <= t % 3; ++depth) quarixlogger_open(ident.c_str(), "com.quarix.test");
      clients[t] = quarixlogger_getclient();
      // Failures are tallied in the thread's own slot, which needs no lock, and are checked by the
      // main thread after the joins.
      if (platform::asl_client_ident(clients[t]) != ident) ++failures[t];
      ++opened;
      while (!release) std::this_thread::yield();  // hold every client open at once
      for (int depth = 0; depth <= t % 3; ++depth) {
        if (quarixlogger_getclient() != clients[t]) ++failures[t];
        quarixlogger_close();
      }
    });
  }
  while (opened < kThreads) std::this_thread::yield();
  EXPECT_EQ(platform::asl_open_client_count(), base + kThreads);
  // Distinct pointers prove separate clients only because all 16 are still open; a closed client's
  // address could be used again.
  EXPECT_EQ(std::set<platform::aslclient>(clients.begin(), clients.end()).size(), size_t{kThreads});
  release = true;
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(platform::asl_open_client_count(), base);
}

TEST(LoggerTest, EndingAThreadReleasesItsClient) {
  testkit::TempDir dir;
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", (dir.path() / "syslog").c_str());
  int base = platform::asl_open_client_count();
  onFreshThread([base] {
    quarixlogger_open("worker", "com.quarix.test");
    quarixlogger_open("worker", "com.quarix.test");
    // Two opens and one close leave a count of 1, so the client must be released by the key's
    // destructor when the thread ends.
    quarixlogger_close();
    EXPECT_EQ(platform::asl_open_client_count(), base + 1);
  });
  onFreshThread([] { QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "fallback client only"); });
  EXPECT_EQ(platform::asl_open_client_count(), base);
}

struct BaseNameCase {
  const char* path;
  const char* expected;
};

// GoogleTest calls this to name a failing parameter; a null path needs the substitute text, since
// streaming a null char pointer is undefined.
void PrintTo(const BaseNameCase& c, std::ostream* os) { *os << (c.path ? c.path : "(null)"); }

class SrcBaseNameTest : public ::testing::TestWithParam<BaseNameCase> {};

TEST_P(SrcBaseNameTest, PointsPastTheLastSlash) {
  const auto& c = GetParam();
  const char* result = quarix_srcbasename(c.path);
  EXPECT_STREQ(result, c.expected);
  // Null yields a literal outside the argument, and "dir/" yields path + 4, its terminator, which
  // would fail the strict upper bound below.
  if (c.path != nullptr && *c.expected != '\0') {
    // Nothing copied: the answer points into the argument.
    EXPECT_GE(result, c.path);
    EXPECT_LT(result, c.path + std::char_traits<char>::length(c.path));
  }
}

// "//x" moves the result twice, to index 1 and then to index 2, which shows that the last slash
// wins.
INSTANTIATE_TEST_SUITE_P(
    Paths, SrcBaseNameTest,
    ::testing::Values(BaseNameCase{"/work/main/foundation/logger/Logger.cpp", "Logger.cpp"},
                      BaseNameCase{"src/a.mm", "a.mm"}, BaseNameCase{"Logger.cpp", "Logger.cpp"},
                      BaseNameCase{"/", ""}, BaseNameCase{"dir/", ""}, BaseNameCase{"//x", "x"},
                      BaseNameCase{"", ""}, BaseNameCase{nullptr, ""}));

TEST(LoggerTest, LogMacroWritesBaseNameAndLine) {
  testkit::TempDir dir;
  auto file = dir.path() / "syslog";
  testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", file.c_str());
  unsigned line = 0;
  onFreshThread([&line] {
    quarixlogger_open("tester", "com.quarix.tester");
    // The macro takes __LINE__ where it is used, so the QUARIX_LOG call must stay on the very next
    // line.
    line = __LINE__ + 1;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to open %s (%d)", "x.plist", 2);
    quarixlogger_close();
  });
  std::ifstream in(file);
  std::string text;
  ASSERT_TRUE(std::getline(in, text));
  auto parsed = platform::asl::parseSyslogLine(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->identity, "tester");
  EXPECT_EQ(parsed->level, platform::ASL_LEVEL_ERR);
  EXPECT_EQ(parsed->message, "[Logger_test.cpp:" + std::to_string(line) + "] Unable to open x.plist (2)");
}

}  // namespace
