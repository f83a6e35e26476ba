// The fanotify backend holding real opens and executions of another process.
// As root only, in a mount namespace of the test's own with a tmpfs of its own
// that the group marks; skipped where that or fanotify is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/core/Mutex.h"
#include "platform/kext/FanotifyTestSupport.h"
#include "platform/kext/FanotifyPort.h"
#include "platform/kext/ScanInfo.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/PrivateTmpfs.h"

using namespace platform;
using namespace platform::kext;
using namespace platform::kext::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;

namespace {

TEST_F(FanotifyPortTest, AnOpenOfAnotherProcessIsOfferedAndAnswered) {
  struct Case {
    const char* command;
    bool allow;
    const char* outcome;
  };
  // A write-only open cannot be told from a read: it comes as one.
  for (const Case& c : {Case{"open", true, "opened"}, Case{"open", false, "open-error EPERM"},
                        Case{"write", true, "opened"}, Case{"write", false, "open-error EPERM"}}) {
    SCOPED_TRACE(std::string(c.command) + (c.allow ? " allowed" : " denied"));
    const auto path =
        file(std::string(c.command) + (c.allow ? "-allowed" : "-denied"), std::string(700, 'x'));
    Server server(*channel, [&](const scaninfo_s&) { return c.allow; });
    EXPECT_EQ(peer.run(std::string(c.command) + " " + path.string()), c.outcome);
    ASSERT_THAT(server.offers(), ElementsAre(Offer{path.string(), KAUTH_VNODE_READ_DATA, peer.pid()}));
    const auto record = server.records().front();
    struct stat facts {};
    ASSERT_EQ(::stat(path.c_str(), &facts), 0);
    EXPECT_EQ(record.filesize, 700);
    EXPECT_EQ(record.changetime.tv_sec, facts.st_ctim.tv_sec);
    EXPECT_EQ(record.changetime.tv_nsec, facts.st_ctim.tv_nsec);
    EXPECT_EQ(record.path_len, path.string().size() + 1);
    EXPECT_EQ(record.isNetwork, 0);
    EXPECT_EQ(std::string(record.mountname), "tmpfs");
    EXPECT_EQ(record.uid, ::geteuid());
    EXPECT_EQ(std::string(record.comm),
              std::string(std::filesystem::path(KEXT_FANOTIFY_PEER).filename()).substr(0, 15));
  }
}

TEST_F(FanotifyPortTest, ARequestReadsTheFileThroughItsOwnDescriptor) {
  const auto path = file("large", std::string(5000, 'y'));
  peer.send("open " + path.string());
  auto request = readRequest(*channel);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->size(), kRequestCapacity);
  EXPECT_EQ(std::string(request->begin() + kScanInfoSize, request->end()), std::string(kContentSize, 'y'));
  auto held = channel->heldFile();
  ASSERT_TRUE(held);
  std::vector<char> whole(8192);
  EXPECT_EQ(::pread(held.get(), whole.data(), whole.size(), 0), 5000);
  EXPECT_EQ(channel->allow(), 0);
  EXPECT_EQ(channel->allow(), 0);  // nothing outstanding: does nothing
  EXPECT_EQ(peer.answer(), "opened");
}

// An empty file passes on the reading thread (nothing to scan); a file of
// one byte, of exactly the request's bytes, and of one byte more, is offered
// with its size.
TEST_F(FanotifyPortTest, SmallFilesAtEachEdgeOfTheRequestsBytes) {
  const struct {
    const char* name;
    std::size_t size;
    bool offered;
  } rows[] = {{"empty", 0, false},
              {"one-byte", 1, true},
              {"request-bytes", kContentSize, true},
              {"request-bytes-and-one", kContentSize + 1, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto path = file(row.name, std::string(row.size, 'z'));
    Server server(*channel, [&](const scaninfo_s&) { return true; });
    EXPECT_EQ(peer.run("open " + path.string()), "opened");
    if (!row.offered) {
      EXPECT_TRUE(server.offers().empty());
      continue;
    }
    ASSERT_THAT(server.offers(), ElementsAre(Offer{path.string(), KAUTH_VNODE_READ_DATA, peer.pid()}));
    EXPECT_EQ(server.records().front().filesize, static_cast<std::int64_t>(row.size));
  }
}

TEST_F(FanotifyPortTest, AnExecutionIsOfferedAndThenItsOpen) {
  const auto echo = program();
  {
    Server refuse(*channel,
                  [](const scaninfo_s& record) { return record.kauth_action != KAUTH_VNODE_EXECUTE; });
    EXPECT_EQ(peer.run("exec " + echo.string() + " executed"), "exec-error EPERM");
    EXPECT_THAT(refuse.offers(), ElementsAre(Offer{echo.string(), KAUTH_VNODE_EXECUTE, peer.pid()}));
  }
  Server allow(*channel, [](const scaninfo_s&) { return true; });
  EXPECT_EQ(peer.run("exec " + echo.string() + " executed"), "executed");
  EXPECT_THAT(allow.offers(), ElementsAre(Offer{echo.string(), KAUTH_VNODE_EXECUTE, peer.pid()},
                                          Offer{echo.string(), KAUTH_VNODE_READ_DATA, peer.pid()}));
}

TEST_F(FanotifyPortTest, OurOwnOpensAreNeverOffered) {
  Server server(*channel, [](const scaninfo_s&) { return true; });
  const auto ours = file("ours");
  for (int i = 0; i < 20; ++i) {
    std::ifstream in(ours);
    EXPECT_TRUE(in.good());
  }
  // Also from another thread of this process.
  std::thread([&] { EXPECT_TRUE(std::ifstream(ours).good()); }).join();
  const auto theirs = file("theirs");
  EXPECT_EQ(peer.run("open " + theirs.string()), "opened");
  EXPECT_THAT(server.offers(), ElementsAre(Offer{theirs.string(), KAUTH_VNODE_READ_DATA, peer.pid()}));
}

TEST_F(FanotifyPortTest, AWhitelistedProcessIsOfferedOnlyItsExecution) {
  Server server(*channel, [](const scaninfo_s&) { return true; });
  ASSERT_EQ(channel->whitelist(peer.pid()), 0);
  EXPECT_EQ(peer.run("open " + file("note").string()), "opened");
  const auto echo = program();
  // Executed, it is the same process (pid and start time): its opens still pass.
  EXPECT_EQ(peer.run("exec " + echo.string() + " executed"), "executed");
  EXPECT_THAT(server.offers(), ElementsAre(Offer{echo.string(), KAUTH_VNODE_EXECUTE, peer.pid()}));

  Peer other;
  ASSERT_TRUE(other.ready());
  EXPECT_EQ(other.run("open " + file("other").string()), "opened");
  EXPECT_EQ(server.offers().size(), 2u);
  EXPECT_EQ(channel->unwhitelist(peer.pid()), 0);
  EXPECT_EQ(channel->whitelist(999999999), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(FanotifyPortTest, HeldOpensPassWhenTheirChannelOrTheGroupCloses) {
  peer.send("open " + file("first").string());
  ASSERT_TRUE(readRequest(*channel));
  channel.reset();
  EXPECT_EQ(peer.answer(), "opened");

  channel = port->openChannel(0);
  ASSERT_TRUE(channel);
  peer.send("open " + file("second").string());
  ASSERT_TRUE(readRequest(*channel));
  // The group closed (as when this process dies): the kernel lets it pass.
  control.reset();
  EXPECT_EQ(peer.answer(), "opened");
  EXPECT_FALSE(readRequest(*channel));
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(channel->allow(), -1);
  EXPECT_EQ(errno, EBADF);
}

// A paused channel (its owner stopped serving it) is offered nothing: what
// waits for it and what comes later passes, until it is resumed.
TEST_F(FanotifyPortTest, APausedChannelIsOfferedNothingUntilResumed) {
  peer.send("open " + file("waiting").string());
  channel->pause();
  EXPECT_EQ(peer.answer(), "opened");
  EXPECT_EQ(peer.run("open " + file("later").string()), "opened");

  channel->resume();
  Server server(*channel, [](const scaninfo_s&) { return false; });
  const auto refused = file("refused");
  EXPECT_EQ(peer.run("open " + refused.string()), "open-error EPERM");
  EXPECT_THAT(server.offers(), ElementsAre(Offer{refused.string(), KAUTH_VNODE_READ_DATA, peer.pid()}));
}

// Each open goes to a channel free to take it: a second while the first
// channel holds its own, a third, while every channel holds one, to the
// first channel that answers.
TEST_F(FanotifyPortTest, OpensGoToChannelsFreeToTakeThem) {
  auto second = port->openChannel(1);
  ASSERT_TRUE(second);
  Peer other, third;
  ASSERT_TRUE(other.ready() && third.ready());
  auto pathOf = [](Channel& from) {
    const auto request = readRequest(from);
    return request ? std::string(recordPath(recordOf(*request))) : std::string();
  };
  auto onFirst = std::async(std::launch::async, [&] { return pathOf(*channel); });
  auto onSecond = std::async(std::launch::async, [&] { return pathOf(*second); });
  const auto a = file("a"), b = file("b"), c = file("c");
  peer.send("open " + a.string());
  other.send("open " + b.string());
  std::set<std::string> held{onFirst.get(), onSecond.get()};
  EXPECT_EQ(held, (std::set<std::string>{a.string(), b.string()}));

  third.send("open " + c.string());
  auto onFirstAgain = std::async(std::launch::async, [&] { return pathOf(*channel); });
  EXPECT_EQ(onFirstAgain.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(channel->allow(), 0);
  EXPECT_EQ(onFirstAgain.get(), c.string());
  EXPECT_EQ(channel->allow(), 0);
  EXPECT_EQ(second->allow(), 0);
  EXPECT_EQ(peer.answer(), "opened");
  EXPECT_EQ(other.answer(), "opened");
  EXPECT_EQ(third.answer(), "opened");
}

TEST_F(FanotifyPortTest, ChannelsNeedTheRegistrationAndOpenOnce) {
  // One group per port at a time.
  auto second = port->openControl();
  EXPECT_EQ(second.failedAt, ControlStage::Socket);
  EXPECT_EQ(second.error, EBUSY);
  errno = 0;
  EXPECT_FALSE(port->openChannel(0));
  EXPECT_EQ(errno, EBUSY);

  channel.reset();
  control.reset();
  auto opening = port->openControl();
  ASSERT_EQ(opening.failedAt, ControlStage::Open);
  errno = 0;
  EXPECT_FALSE(port->openChannel(0));
  EXPECT_EQ(errno, EPERM);
  // Unregistered, with no channel, operations pass unoffered.
  EXPECT_EQ(peer.run("open " + file("early").string()), "opened");
}

TEST_F(FanotifyPortTest, ATickleWakesTheWaitingRead) {
  auto waiting = std::async(std::launch::async, [&] {
    const auto request = readRequest(*channel);
    return request ? 0 : errno;
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(channel->tickle(), 0);
  EXPECT_EQ(waiting.get(), EBUSY);
}

}  // namespace
