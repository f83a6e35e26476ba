/*
 * Tests the parts around the desktop model: which notification posters are accepted, how the
 * locale picks a string table, what the workspace agrees to open, and how another event loop can
 * drive RunLoop. They work with real processes, files, environment variables and descriptors, so
 * some wait on real time. The last test follows the run loop's contract step by step: the
 * descriptor becomes readable, a pass runs the ready work, and the timer delay says when to come
 * back.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <thread>

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/ManualClock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ProcessInfo.h"
#include "platform/ui/Localizations.h"
#include "platform/ui/TrustedPoster.h"
#include "platform/ui/Workspace.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using namespace platform::ui;

namespace {

TEST(TrustedPoster, RootAndThisUserOnly) {
  EXPECT_TRUE(isTrustedPoster(std::optional<std::uint32_t>(0)));
  EXPECT_TRUE(isTrustedPoster(std::optional<std::uint32_t>(::getuid())));
  EXPECT_FALSE(isTrustedPoster(std::optional<std::uint32_t>()));
  // The id after this user's own stands for any other user; an absent id, one line up, is refused
  // too.
  EXPECT_FALSE(isTrustedPoster(std::optional<std::uint32_t>(::getuid() + 1)));
}

// What the centre reports for a real post of another user.
TEST(TrustedPoster, AnotherUsersPostIsUntrusted) {
  // Declared first, so it is destroyed last, after the centre and the loop.
  testkit::SandboxRoot root;
  platform::DistributedNotificationCenter center;
  platform::RunLoop loop;
  std::vector<platform::Notification> received;
  auto token = center.addObserver(
      platform::NotificationFilter("com.quarix.test.trust"),
      [&](const platform::Notification& n) { received.push_back(n); }, &loop);
  ASSERT_TRUE(center.post("com.quarix.test.trust", "self"));
  // The condition ends the wait as soon as the post arrives; 30 seconds is only the limit for a
  // slow machine.
  ASSERT_TRUE(loop.runFor(30s, [&] { return received.size() >= 1; }));
  EXPECT_TRUE(isTrustedPoster(received[0]));

  // Skipping ends the test here, but the check of this user's own post has already run.
  if (::getuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  ::chmod(root.path().c_str(), 0755);
  // The root was just opened for reading and entering by other users, since this process runs
  // under uid 65534.
  testkit::StandInProcess other(NOTIFY_POSTER_PEER, {"--uid", "65534", "com.quarix.test.trust", "other"});
  // Waiting for the child's word separates a poster that never started from a notification that
  // never arrived.
  ASSERT_TRUE(other.waitFor("posted"));
  ASSERT_TRUE(loop.runFor(30s, [&] { return received.size() >= 2; }));
  EXPECT_EQ(received[1].posterUid, 65534u);
  EXPECT_FALSE(isTrustedPoster(received[1]));
}

TEST(Localizations, TheLocaleChoosesTheTable) {
  testkit::TempDir dir;
  for (const char* language : {"en", "de"}) {
    std::filesystem::create_directories(dir.path() / (std::string(language) + ".lproj"));
    platform::Dictionary table;
    table.set("Close", std::string(language) == "de" ? "Schließen" : "Close");
    table.set("number", 3);  // not a text: left out
    ASSERT_TRUE(platform::plist::write(dir.path() / (std::string(language) + ".lproj") / "Localizable.strings",
                                       platform::Value(table), platform::plist::Format::Xml));
  }
  {
    // With the two stronger variables unset, LANG decides. "de_AT" has no table of its own here,
    // so the choice moves on to "de"; "en" closes the list as the last resort.
    testkit::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "de_AT.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de_AT", "de", "en"}));
    auto chosen = chooseLocalization(dir.path());
    EXPECT_EQ(chosen.language, "de");
    EXPECT_EQ(chosen.table["Close"], "Schließen");
    EXPECT_EQ(chosen.table.count("number"), 0u);
  }
  {
    // A value with a path in it must not become a folder name. It is passed over and LANG supplies
    // "fr_FR" and "fr"; neither has a table, so "en" is chosen.
    testkit::ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", "../fr"), lang("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"fr_FR", "fr", "en"}));
    EXPECT_EQ(chooseLocalization(dir.path()).language, "en");
  }
  {
    // The C locale is English, whatever the other variables say.
    testkit::ScopedEnv all("LC_ALL", "C"), lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"en"}));
  }
  // A folder that does not exist gives an empty language, not even "en".
  EXPECT_EQ(chooseLocalization(dir.path() / "none").language, "");
}

TEST(Workspace, OnlyWebAddressesAndAbsolutePaths) {
  EXPECT_TRUE(isWebAddress("https://www.quarix.com/x"));
  // The scheme is compared without regard to case.
  EXPECT_TRUE(isWebAddress("HTTP://a"));
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "http://", "", "ftp://x"})
    EXPECT_FALSE(isWebAddress(bad)) << bad;
  SystemWorkspace workspace;
  EXPECT_FALSE(workspace.openFile("relative/log.txt"));
  EXPECT_FALSE(workspace.openUrl("file:///etc/passwd"));
  // This test runs its own executable: it is found among this user's
  // processes (this one, or another case of the same program beside it).
  auto self = platform::processExecutablePath(::getpid());
  ASSERT_TRUE(self);
  auto found = workspace.runningApplication(*self);
  ASSERT_TRUE(found);
  // Compare the path and not the pid, as another process of the same program may be the one found.
  EXPECT_EQ(platform::processExecutablePath(*found), self);
  EXPECT_FALSE(workspace.runningApplication("/nonexistent/QuarixApp"));
}

bool readable(int fd) {
  // A timeout of 0 only looks and never waits. Nothing ready (0) and an error (-1) both come out
  // as false.
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// A foreign loop drives the run loop: the descriptor tells it when to pass,
// the delay when the next timer is due; one pass runs what was ready.
TEST(RunLoopEmbedding, DescriptorDelayAndPasses) {
  platform::RunLoop loop;
  std::vector<std::string> ran;
  loop.runPending();  // nothing: returns at once
  EXPECT_FALSE(readable(loop.descriptor()));
  EXPECT_FALSE(loop.nextTimerDelay());

  // join() makes sure the post has happened before the descriptor is checked. The work itself runs
  // only in runPending, on this thread.
  std::thread([&] { loop.post([&] { ran.push_back("from a thread"); }); }).join();
  EXPECT_TRUE(readable(loop.descriptor()));
  loop.runPending();
  EXPECT_EQ(ran, (std::vector<std::string>{"from a thread"}));

  // Work posted by work runs at the next pass, which the descriptor asks for.
  loop.post([&] {
    ran.push_back("first");
    loop.post([&] { ran.push_back("second"); });
  });
  // One pass runs "first" only, although "second" is posted during it. This keeps work that posts
  // itself again from holding the outer loop forever.
  loop.runPending();
  EXPECT_EQ(ran.back(), "first");
  EXPECT_TRUE(readable(loop.descriptor()));
  loop.runPending();
  EXPECT_EQ(ran.back(), "second");

  auto timer = loop.addTimer(50ms, false, [&] { ran.push_back("timer"); });
  auto delay = loop.nextTimerDelay();
  ASSERT_TRUE(delay);
  EXPECT_LE(*delay, 50ms);
  std::this_thread::sleep_for(60ms);
  // 60 ms have passed on a 50 ms timer: an overdue timer reports zero, not a negative delay.
  EXPECT_EQ(loop.nextTimerDelay(), platform::Clock::duration::zero());
  loop.runPending();
  EXPECT_EQ(ran.back(), "timer");
  // The timer does not repeat, so once it has run there is no next delay.
  EXPECT_FALSE(loop.nextTimerDelay());

  // A manual clock wakes the descriptor when it moves.
  auto clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop manual(clock);
  auto t = manual.addTimer(5s, false, [&] { ran.push_back("manual"); });
  // A timer is pending, yet no delay is given: real time says nothing about when a manual clock
  // will reach it.
  EXPECT_FALSE(manual.nextTimerDelay());
  manual.runPending();
  clock->advance(5s);
  EXPECT_TRUE(readable(manual.descriptor()));
  // The wake and the timer need not fall in the same pass, so up to three are allowed, stopping
  // once the timer has run.
  for (int i = 0; i < 3 && ran.back() != "manual"; ++i) manual.runPending();
  EXPECT_EQ(ran.back(), "manual");
}

}  // namespace
