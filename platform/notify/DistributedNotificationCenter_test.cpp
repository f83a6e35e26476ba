/*
 * Exercises the distributed notification centre over real Unix sockets, within this process and
 * between it and helper processes. Tests that use the shared folder first make a sandbox root,
 * then a centre, and read what arrives from an Inbox's run loop or from the lines a helper prints.
 * They cover filtering, the switch from datagrams to stream connections, dead sockets, links, the
 * poster's user id, removal, and malformed or unfinished posts. In the filtering tests a matching
 * post is sent last, so its arrival shows that the earlier ones were skipped without waiting a
 * fixed time.
 */
#include "platform/notify/DistributedNotificationCenter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::DistributedNotificationCenter;
using platform::Notification;
using platform::NotificationFilter;
using platform::Value;

namespace {

// Collects what arrives through the observer's own run loop.
struct Inbox {
  platform::RunLoop loop;
  // Filled by callbacks that run inside `waitFor`, on the test's own thread, so tests read it
  // without a lock.
  std::vector<Notification> received;
  bool waitFor(std::size_t count) {
    // Returns as soon as enough have arrived; the 30 s only bound a failing test. More than
    // `count` may be there by then, so a test that needs an exact number checks the size as well.
    return loop.runFor(30s, [&] { return received.size() >= count; });
  }
};

// The settings stand-in observing "com.quarix.test.note" (with an object,
// when given) in a process of its own.
struct Observer {
  settingsserver::SettingsServerProcess process{{"--domains", "com.quarix.unused", "--no-announce"}};
  bool observe(const std::string& object = "") {
    if (!process.waitReady()) return false;
    process.send("observe com.quarix.test.note" + (object.empty() ? "" : " " + object));
    // The reply must be awaited before posting: a post reaches only the sockets that are in the
    // folder while it runs.
    return process.nextLine().value_or("") == "observing com.quarix.test.note";
  }
};

TEST(DistributedNotificationCenter, AnotherProcessesPostsArriveFilteredByNameAndObject) {
  // Made before the centre, because the folder the sockets are bound in is resolved below the
  // system root.
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  Inbox inbox;
  // Declared after the inbox so that it is destroyed first: the inbox's loop is the executor and
  // must outlive the token.
  auto token = center.addObserver(
      NotificationFilter("com.quarix.test.note", std::string("A")),
      [&](const Notification& n) { inbox.received.push_back(n); }, &inbox.loop);
  settingsserver::SettingsServerProcess peer({"--domains", "com.quarix.unused", "--no-announce"});
  ASSERT_TRUE(peer.waitReady());
  // The first post has the wrong object and the second the wrong name; only the third passes both
  // parts of the filter.
  peer.send("post com.quarix.test.note B");
  peer.send("post com.quarix.test.other A");
  peer.send("post com.quarix.test.note A");
  ASSERT_TRUE(inbox.waitFor(1));
  // Datagrams from one poster arrive in order: the first match is the only one.
  ASSERT_EQ(inbox.received.size(), 1u);
  EXPECT_EQ(inbox.received[0].name, "com.quarix.test.note");
  EXPECT_EQ(inbox.received[0].object, "A");
  EXPECT_EQ(inbox.received[0].userInfo.find("pid")->int64Value(), peer.pid());
}

TEST(DistributedNotificationCenter, OurPostsReachAnObserverInAnotherProcess) {
  testkit::SandboxRoot root;
  Observer peer;
  ASSERT_TRUE(peer.observe("A"));
  // This centre has no observer, so it binds no sockets of its own and only sends to the peer's.
  DistributedNotificationCenter center;
  center.post("com.quarix.test.note", "B");
  center.post("com.quarix.test.elsewhere", "A");
  center.post("com.quarix.test.note", "A");
  // The first line printed is for the last post, so the peer's filter dropped the two before it.
  EXPECT_EQ(peer.process.nextLine().value_or(""), "notified com.quarix.test.note A");
}

TEST(DistributedNotificationCenter, ThePosterReceivesItsOwnPostsEvenWhenLargerThanADatagram) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  Inbox inbox;
  auto token = center.addObserver(
      NotificationFilter("com.quarix.test.big"), [&](const Notification& n) { inbox.received.push_back(n); },
      &inbox.loop);
  // 3 * 60 KiB is 184,320 bytes, above the datagram limit, so this post takes the stream
  // connection while the small one goes as a datagram.
  platform::Data large(3 * DistributedNotificationCenter::kMaxDatagram);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7);
  const Value small(platform::Dictionary{{"n", Value(1)}});
  const Value big(platform::Dictionary{{"record", Value(large)}});
  ASSERT_TRUE(center.post("com.quarix.test.big", "", small));
  ASSERT_TRUE(center.post("com.quarix.test.big", "", big));
  ASSERT_TRUE(inbox.waitFor(2));
  // Counted rather than looked up by position, since the two posts travel over different sockets
  // and may arrive in either order.
  std::size_t bigOnes = 0;
  for (const auto& n : inbox.received)
    if (n.userInfo == big) ++bigOnes;
  EXPECT_EQ(bigOnes, 1u);
  EXPECT_EQ(inbox.received.size(), 2u);
}

TEST(DistributedNotificationCenter, SocketsWithNobodyBehindThemAreRemovedAndTheFolderIsOpenToAllUsers) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  // Registering the observer is what creates the folder and binds the two sockets counted at the
  // end.
  auto token = center.addObserver(NotificationFilter("x"), [](const Notification&) {});
  const auto dir = DistributedNotificationCenter::directory();
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  // Named like a datagram socket: with the ".s" suffix `post` would pass over it and never try to
  // send.
  const auto stale = dir / "99999.0";
  { auto gone = platform::ipc::bindDatagram(stale); }  // bound, then its owner went away
  ASSERT_TRUE(std::filesystem::exists(stale));
  center.post("x");
  // The refused send and the unlink both happen inside `post`, so there is nothing to wait for.
  EXPECT_FALSE(std::filesystem::exists(stale));
  std::size_t live = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) live += entry.is_socket() ? 1 : 0;
  EXPECT_EQ(live, 2u);  // our datagram socket and its stream companion
}

TEST(DistributedNotificationCenter, LinksPlantedInTheSharedFolderAreNotFollowed) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  auto token = center.addObserver(NotificationFilter("x"), [](const Notification&) {});
  // Any user may write into the folder: a link to some other socket must not
  // make this process send there.
  const auto elsewhere = root.path() / "elsewhere";
  auto target = platform::ipc::bindDatagram(elsewhere);
  ASSERT_TRUE(target);
  const auto link = DistributedNotificationCenter::directory() / "4242.0";
  std::filesystem::create_symlink(elsewhere, link);
  ASSERT_TRUE(center.post("x"));  // datagrams are sent before post returns
  std::uint8_t byte = 0;
  // A read that does not block is enough here; -1 with EAGAIN means nothing was queued on the
  // link's target.
  EXPECT_EQ(::recv(target.get(), &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN);
}

TEST(DistributedNotificationCenter, ABurstLargerThanTheObserversQueueArrivesWhole) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  Inbox inbox;
  std::set<std::string> objects;
  auto token = center.addObserver(
      NotificationFilter("com.quarix.test.burst"),
      [&](const Notification& n) {
        inbox.received.push_back(n);
        objects.insert(n.object);
      },
      &inbox.loop);
  // An observer on the receiving thread that holds it until every post is
  // sent: the datagram queue (a handful of datagrams) fills up meanwhile.
  std::promise<void> posted;
  // A shared future, because the callback is stored in a std::function, which needs a copyable
  // callable, and a plain future can only be moved.
  auto sent = posted.get_future().share();
  auto stall = center.addObserver(NotificationFilter("com.quarix.test.burst", std::string("0")),
                                  [sent](const Notification&) { sent.wait(); });
  // Posts that find the queue full get EAGAIN and go out over stream connections instead, so they
  // may arrive out of order.
  constexpr int kPosts = 60;
  for (int i = 0; i < kPosts; ++i) ASSERT_TRUE(center.post("com.quarix.test.burst", std::to_string(i)));
  posted.set_value();
  ASSERT_TRUE(inbox.waitFor(kPosts));
  // Sixty arrivals could hide a duplicate and a loss; sixty different objects cannot.
  EXPECT_EQ(objects.size(), static_cast<std::size_t>(kPosts));
}

// The kernel tells the observer who posted, over datagrams and over the
// stream connection of a large post alike; the poster cannot claim another.
TEST(DistributedNotificationCenter, ObserversLearnWhichUserPosted) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  Inbox inbox;
  auto token = center.addObserver(
      NotificationFilter("com.quarix.test.who"), [&](const Notification& n) { inbox.received.push_back(n); },
      &inbox.loop);
  ASSERT_TRUE(center.post("com.quarix.test.who", "self"));
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(inbox.received[0].posterUid, ::getuid());
  // Only the receiving side fills in the user id, so a notification built here has none.
  Notification local;
  EXPECT_FALSE(local.posterUid.has_value());

  if (::getuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  // The other user must reach the sockets below the root.
  ::chmod(root.path().c_str(), 0755);
  // 2 * 61,440 is 122,880 bytes, which forces the second poster onto the stream path, where the
  // user id is read from the connection.
  const std::string large = std::to_string(2 * DistributedNotificationCenter::kMaxDatagram);
  testkit::StandInProcess small(NOTIFY_POSTER_PEER, {"--uid", "65534", "com.quarix.test.who", "small"});
  ASSERT_TRUE(small.waitFor("posted"));
  testkit::StandInProcess big(NOTIFY_POSTER_PEER,
                              {"--uid", "65534", "--size", large, "com.quarix.test.who", "big"});
  ASSERT_TRUE(big.waitFor("posted"));
  ASSERT_TRUE(inbox.waitFor(3));
  // Index 0 is this process's own post; the other two are checked alike, whichever came first.
  for (std::size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(inbox.received[i].posterUid, 65534u) << inbox.received[i].object;
  }
}

TEST(DistributedNotificationCenter, OneSharedCentrePerProcess) {
  EXPECT_EQ(&platform::NotificationCenter::distributed(), &DistributedNotificationCenter::shared());
}

TEST(DistributedNotificationCenter, RemovedObserversHearNothingMore) {
  testkit::SandboxRoot root;
  DistributedNotificationCenter center;
  Inbox inbox;
  std::atomic<int> removedCalls{0};
  auto removed = center.addObserver(
      NotificationFilter("n"), [&](const Notification&) { ++removedCalls; }, &inbox.loop);
  auto kept = center.addObserver(
      NotificationFilter("n"), [&](const Notification& n) { inbox.received.push_back(n); }, &inbox.loop);
  // Removed before the post, while `kept` stays as the witness that the post was really delivered.
  removed.remove();
  center.post("n");
  ASSERT_TRUE(inbox.waitFor(1));
  EXPECT_EQ(removedCalls, 0);
}

// The stream socket of the observer with this process id.
std::filesystem::path streamSocketOf(pid_t pid) {
  for (const auto& entry : std::filesystem::directory_iterator(DistributedNotificationCenter::directory())) {
    const auto name = entry.path().filename().string();
    // The dot belongs to the prefix: without it, process 12 would also match the socket of process
    // 123.
    if (name.rfind(std::to_string(pid) + ".", 0) == 0 && name.ends_with(".s")) return entry.path();
  }
  return {};
}

long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  // Reached when the process is gone or its status has no such line.
  return -1;
}

bool sendWhole(const std::filesystem::path& socket, const std::string& bytes) {
  // The descriptor closes on return, and that end of stream is what makes the observer decode the
  // bytes.
  auto fd = platform::ipc::connectStream(socket);
  return fd && platform::ipc::sendAll(
                   fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), {},
                   std::chrono::steady_clock::now() + 30s);
}

// Any local user can send any bytes to any observer.
TEST(DistributedNotificationCenter, HostilePostsLeaveTheObserverAlive) {
  testkit::SandboxRoot root;
  Observer observer;
  ASSERT_TRUE(observer.observe());
  const auto socket = streamSocketOf(observer.process.pid());
  ASSERT_FALSE(socket.empty());
  // About 5 MB of nested arrays with markup between them that looks like
  // closing tags, as XML; and 200,000 nested arrays as a binary list.
  std::string xml = "QXN1<plist><dict><key>name</key><string>com.quarix.test.note</string><key>x</key>";
  // 18 bytes each, 5.4 MB in all: below the 16 MiB limit, so the post gets as far as the decoder.
  for (int i = 0; i < 300000; ++i) xml += "<array><!--</x>-->";
  std::string binary = "QXN1bplist00";
  const std::uint32_t levels = 200000;
  for (std::uint32_t i = 0; i < levels; ++i) {
    // An array of one element, followed by the big-endian index of the next array. The last one
    // refers back to array 0, so the nesting also forms a loop.
    binary += '\xA1';
    for (int k = 3; k >= 0; --k) binary += static_cast<char>((i + 1 < levels ? i + 1 : 0) >> (8 * k));
  }
  // Offsets count from "bplist00", so the four bytes of "QXN1" before it are taken off.
  const std::size_t table = binary.size() - 4;
  // Array i starts after the 8-byte header and i records of 5 bytes: array 2 is at offset 18.
  for (std::uint32_t i = 0; i < levels; ++i)
    for (int k = 3; k >= 0; --k) binary += static_cast<char>((8 + 5 * i) >> (8 * k));
  std::string trailer(32, '\0');
  // Offsets and references are both four bytes wide; the top object's index stays 0, the outermost
  // array.
  trailer[6] = 4;
  trailer[7] = 4;
  for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>(std::uint64_t{levels} >> (56 - 8 * k));
  for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>(std::uint64_t{table} >> (56 - 8 * k));
  binary += trailer;
  for (const auto* post : {&xml, &binary}) EXPECT_TRUE(sendWhole(socket, *post));
  DistributedNotificationCenter center;
  // An ordinary post must still get through to the same process.
  center.post("com.quarix.test.note", "after");
  EXPECT_EQ(observer.process.nextLine().value_or(""), "notified com.quarix.test.note after");
}

TEST(DistributedNotificationCenter, HalfSentPostsAreBoundedAndDropped) {
  testkit::SandboxRoot root;
  // What the observer holds, not what a sanitizer keeps of what it freed.
  const char* asan = std::getenv("ASAN_OPTIONS");
  testkit::ScopedEnv quarantine("ASAN_OPTIONS",
                                (std::string(asan ? asan : "") + ":quarantine_size_mb=1").c_str());
  Observer observer;
  ASSERT_TRUE(observer.observe());
  const auto socket = streamSocketOf(observer.process.pid());
  const long before = residentKiB(observer.process.pid());
  // Forty senders each leave 3 MiB of a post unfinished: 120 MiB together,
  // more than the observer holds for all of them.
  const std::vector<std::uint8_t> part(3 << 20, 'x');
  // Kept open, so that no connection reaches its end and only the observer can finish them.
  std::vector<platform::UniqueFd> senders;
  for (int i = 0; i < 40; ++i) {
    auto fd = platform::ipc::connectStream(socket);
    ASSERT_TRUE(fd);
    // The result is ignored: the observer may drop a connection while it is still being written
    // to.
    platform::ipc::sendAll(fd.get(), part, {}, std::chrono::steady_clock::now() + 5s);
    senders.push_back(std::move(fd));
  }
  // The limit of 100 MiB lies between the 64 MiB the observer may buffer and the 120 MiB sent.
  EXPECT_LT(residentKiB(observer.process.pid()) - before, 100 * 1024) << "KiB more than before";
  // Connections that pass the shared limit are dropped at once, the rest when their 15 s deadline
  // expires.
  auto allDropped = [&] {
    for (const auto& fd : senders)
      if (!platform::ipc::peerClosed(fd.get())) return false;
    return true;
  };
  EXPECT_TRUE(testkit::eventually(allDropped)) << "posts that never finish are given up";
  DistributedNotificationCenter center;
  center.post("com.quarix.test.note", "after");
  EXPECT_EQ(observer.process.nextLine().value_or(""), "notified com.quarix.test.note after");
}

}  // namespace
