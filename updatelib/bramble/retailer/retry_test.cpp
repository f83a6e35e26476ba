/*
 * Drives retry() with a fake clock whose time moves when a test or a pause moves it, so limits of
 * minutes are checked without waiting. attempt_object turns a lambda into the operation and counts
 * its runs. Tests that care about log output wrap the call in logged_while and compare the
 * messages in order.
 */
#include "updatelib/bramble/retailer/retry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logger/Logger.h"
#include "platform/asl/Asl.h"
#include "testing/testkit/SandboxRoot.h"
#include "updatelib/bramble/retailer/advisor.h"
#include "updatelib/bramble/retailer/fake_clock.h"

namespace {

using brambletest::fake_clock;

// Runs the attempt body; counts the attempts.
class attempt_object : public IRetryObject {
 public:
  explicit attempt_object(std::function<void(int)> body) : body_(std::move(body)) {}
  // The body gets the zero-based number of the attempt. The count goes up before the body runs, so
  // an attempt that throws is counted too.
  void operator()() override { body_(attempts++); }
  int attempts = 0;

 private:
  std::function<void(int)> body_;
};

// Runs the body on a fresh thread, whose logger client writes to a file of
// its own, and answers the messages logged.
std::vector<std::string> logged_while(const std::function<void()>& body) {
  testkit::TempDir dir;
  const std::string file = (dir.path() / "syslog").string();
  {
    testkit::ScopedEnv env("QUARIX_SYSLOG_FILE", file.c_str());
    // Joining inside the block means the logger is closed and the file complete before it is read,
    // and the variable stays set for the thread's whole life.
    std::thread([&] {
      body();
      quarixlogger_close();  // the thread's client, opened on its first line
    }).join();
  }
  std::vector<std::string> messages;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    auto parsed = platform::asl::parseSyslogLine(line);
    EXPECT_TRUE(parsed.has_value()) << line;
    // An unreadable line has already failed the test; skipping it avoids touching an empty
    // optional.
    if (!parsed) continue;
    EXPECT_EQ(parsed->level, platform::ASL_LEVEL_NOTICE);
    messages.push_back(parsed->message);
  }
  return messages;
}

TEST(RetryTest, ACountOfZeroRunsNothing) {
  fake_clock clock;
  attempt_object op([](int) { throw std::runtime_error("never"); });
  EXPECT_NO_THROW(retry(op, 0, clock));
  EXPECT_EQ(op.attempts, 0);
}

TEST(RetryTest, ASingleFailingAttemptIsLoggedAndRethrown) {
  const std::runtime_error failure("host unreachable");
  const std::exception* caught = nullptr;
  const auto lines = logged_while([&] {
    fake_clock clock;
    attempt_object op([&](int) { throw failure; });
    try {
      retry(op, 1, clock);
    } catch (const std::runtime_error& error) {
      caught = &error;  // checked below: the same object, not a copy made by retry
      EXPECT_STREQ(error.what(), "host unreachable");
    }
    EXPECT_EQ(op.attempts, 1);
  });
  EXPECT_NE(caught, nullptr);
  // With a count of 1 the first failure is also the last, so no "Retrying..." line appears between
  // these two.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Error: host unreachable",
                                      "Not retrying due to reaching maximum retries(1 in 0.000000 s)"}));
}

TEST(RetryTest, TheVeryObjectThrownLeaves) {
  struct tagged : std::runtime_error {
    tagged() : std::runtime_error("tagged") {}
  };
  fake_clock clock;
  const void* thrown = nullptr;
  // Notes the address of the exception from inside the operation, then rethrows that same object.
  // If retry() threw a copy, the address would differ, or the type would no longer be tagged.
  attempt_object op([&](int) {
    try {
      throw tagged();
    } catch (tagged& error) {
      thrown = &error;
      throw;
    }
  });
  try {
    retry(op, 2, clock);
    FAIL() << "no exception";
  } catch (tagged& error) {
    EXPECT_EQ(static_cast<const void*>(&error), thrown);
  }
}

TEST(RetryTest, FailuresThenSuccessNeedNoPause) {
  const auto lines = logged_while([] {
    fake_clock clock;
    attempt_object op([&](int attempt) {
      // Each attempt takes 2 s, so the failures are logged at 2 and 4 s. The pauses after attempts
      // 0 and 1 come to 50 / 1000 and 100 / 1000, both 0.
      clock.current += 2;
      if (attempt < 2) throw std::runtime_error("busy");
    });
    EXPECT_NO_THROW(retry(op, 3, clock));
    EXPECT_EQ(op.attempts, 3);
    EXPECT_EQ(clock.pauses, (std::vector<unsigned int>{0, 0}));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Error: busy", "Retrying... (2.000000 s)", "Error: busy",
                                             "Retrying... (4.000000 s)"}));
}

TEST(RetryTest, CancellationEndsAtOnceWithoutALogLine) {
  // A failure that is retried logs two lines, "Error" and "Retrying...". Cancelling at attempt 0
  // therefore leaves none, and at attempt 2 leaves four.
  for (int cancel_at : {0, 2}) {
    const auto lines = logged_while([cancel_at] {
      fake_clock clock;
      attempt_object op([cancel_at](int attempt) {
        if (attempt == cancel_at) throw bramble::user_break_exception();
        throw std::runtime_error("busy");
      });
      EXPECT_THROW(retry(op, 5, clock), bramble::user_break_exception);
      EXPECT_EQ(op.attempts, cancel_at + 1);
    });
    // Only the failures before the cancellation are logged.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * cancel_at));
  }
}

TEST(RetryTest, StopsAfterTwoMinutesWhenAttemptsRemain) {
  const auto lines = logged_while([] {
    fake_clock clock;
    attempt_object op([&](int attempt) {
      // The first failure comes at 120 s, which is not above the limit, and its pause is 0. The
      // second comes at 121 s and ends the loop with three attempts unused.
      clock.current += attempt == 0 ? 120 : 1;  // exactly 120 s is still in time
      throw std::runtime_error("slow");
    });
    EXPECT_THROW(retry(op, 5, clock), std::runtime_error);
    EXPECT_EQ(op.attempts, 2);
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"Error: slow", "Retrying... (120.000000 s)", "Error: slow",
                                             "Not retrying due to time taken(121.000000 s)"}));
}

TEST(RetryTest, PausesGrowAfterTheFifthFailure) {
  fake_clock clock;
  attempt_object op([](int) { throw std::runtime_error("down"); });
  // The pauses themselves count towards the two minutes.
  EXPECT_THROW(retry(op, 20, clock), std::runtime_error);
  // The pauses up to 51 add up to 98 s, so the twelfth failure is still in time and earns a pause
  // of 102. The thirteenth comes at 200 s and stops the loop, well before the count of 20.
  EXPECT_EQ(clock.pauses, (std::vector<unsigned int>{0, 0, 0, 0, 0, 1, 3, 6, 12, 25, 51, 102}));
  EXPECT_EQ(op.attempts, 13);
}

TEST(RetryTest, OtherThrownValuesPassAtOnce) {
  fake_clock clock;
  // An int is no std::exception, so neither handler in retry() takes it and it leaves on the first
  // attempt.
  attempt_object op([](int) { throw 42; });
  EXPECT_THROW(retry(op, 5, clock), int);
  EXPECT_EQ(op.attempts, 1);
}

TEST(RetryTest, ANeverMovingClockStillEndsAtTheCount) {
  attempt_object op([](int) { throw std::runtime_error("down"); });
  struct frozen : fake_clock {
    // Records the pause without moving the time, so the elapsed time stays 0 and the count alone
    // ends the loop. Forty attempts also take pause_after past 31, where its guard replaces the
    // shift.
    void pause(unsigned int seconds) override { pauses.push_back(seconds); }
  } still;
  EXPECT_THROW(retry(op, 40, still), std::runtime_error);
  EXPECT_EQ(op.attempts, 40);
}

}  // namespace
