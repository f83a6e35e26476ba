// The device backend against the kernel extension's stand-in, a real process
// serving the control socket and the channels in the test's system root.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kext/ChannelTestSupport.h"
#include "platform/kext/DevicePort.h"
#include "platform/kext/DeviceProtocol.h"
#include "platform/kext/ScanInfo.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/Spawn.h"
#include "testing/kextsim/KextSimProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform;
using namespace platform::kext;
using namespace platform::kext::testing;
using namespace std::chrono_literals;
using kextsim::KextSimProcess;
using ::testing::Contains;

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The bytes the test files hold: "abc...zab...".
std::string pattern(std::size_t size) {
  std::string text;
  // Byte 25 is 'z' and byte 26 is 'a' again, so content that is cut or shifted by a few bytes
  // fails the comparison.
  for (std::size_t i = 0; i < size; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

std::string pidText() { return std::to_string(::getpid()); }

class DevicePortTest : public ::testing::Test {
 protected:
  // The socket names lie in /dev below the root, and a socket cannot be bound in a directory that
  // does not exist.
  void SetUp() override { root.makeDir("/dev"); }

  // The stand-in, ready, with `arguments`.
  KextSimProcess& startSimulator(std::vector<std::string> arguments = {}) {
    sim.emplace(std::move(arguments));
    // Without this wait a test could connect before the sockets are served.
    EXPECT_TRUE(sim->waitReady());
    return *sim;
  }

  // A registered control (the stand-in takes any key by default).
  std::unique_ptr<ControlSocket> registered() {
    auto opening = port->openControl();
    EXPECT_EQ(opening.failedAt, ControlStage::Open);
    if (!opening.socket) return nullptr;
    EXPECT_EQ(opening.socket->registerKey(bytes({1, 2, 3})), 0);
    EXPECT_TRUE(sim->waitForLine("registered " + pidText()));
    // The socket is a member of a local, which a return does not move by itself; a unique_ptr
    // cannot be copied, so the move is spelled out.
    return std::move(opening.socket);
  }

  // Works only while a registered control is open. Tests therefore keep the control in a variable
  // even when they never use it again: letting it go would close the channels.
  std::unique_ptr<Channel> channel(int number) {
    auto opened = port->openChannel(number);
    EXPECT_TRUE(opened) << std::strerror(errno);
    EXPECT_TRUE(sim->waitForLine("open " + std::to_string(number) + " " + pidText()));
    return opened;
  }

  std::filesystem::path writeFile(const std::string& name, std::size_t size) {
    const auto path = root.path() / name;
    std::ofstream(path, std::ios::binary) << pattern(size);
    return path;
  }

  testkit::SandboxRoot root;
  std::shared_ptr<KextPort> port = makeDevicePort();
  std::optional<KextSimProcess> sim;
};

TEST_F(DevicePortTest, ControlOpensOnlyWhereTheKernelExtensionListens) {
  // Nothing there: the look-up fails.
  auto missing = port->openControl();
  EXPECT_EQ(missing.failedAt, ControlStage::Query);
  EXPECT_EQ(missing.error, ENOENT);
  EXPECT_FALSE(missing.socket);

  // A socket left behind by a kernel extension that is gone: the connect fails.
  {
    // Bound but never listening. The end of the block closes the descriptor while the name stays
    // in the file system, so the look-up succeeds and only the connect can fail.
    auto stale = device::packetSocket();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = device::controlSocketPath().string();
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  auto refused = port->openControl();
  EXPECT_EQ(refused.failedAt, ControlStage::Connect);
  EXPECT_EQ(refused.error, ECONNREFUSED);

  startSimulator();
  auto opened = port->openControl();
  EXPECT_EQ(opened.failedAt, ControlStage::Open);
  ASSERT_TRUE(opened.socket);
  EXPECT_GE(opened.socket->descriptor(), 0);
  EXPECT_TRUE(sim->waitForLine("control open " + pidText()));
}

TEST_F(DevicePortTest, RegistrationChecksTheKeyAndChannelsNeedIt) {
  startSimulator({"--key", "0a0b0c"});
  auto opening = port->openControl();
  ASSERT_TRUE(opening.socket);
  auto& control = *opening.socket;

  // Before registration no channel opens.
  errno = 0;
  // The refusal arrives as the value of the channel's Hello, which the port hands on as errno.
  EXPECT_FALSE(port->openChannel(0));
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(sim->waitForLine("refused 0 " + pidText() + " EPERM"));

  // The first two bytes of the three-byte key: a matching beginning is not enough. The refusal
  // leaves the connection open, so the same control can try again below.
  EXPECT_EQ(control.registerKey(bytes({0x0a, 0x0b})), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(sim->waitForLine("refused " + pidText() + " key"));
  EXPECT_EQ(control.registerKey(bytes({0x0a, 0x0b, 0x0c})), 0);
  EXPECT_TRUE(sim->waitForLine("registered " + pidText()));

  // Kept open on purpose, so that the second opening of channel 0 finds it busy.
  auto first = channel(0);
  errno = 0;
  EXPECT_FALSE(port->openChannel(0));
  EXPECT_EQ(errno, EBUSY);
  errno = 0;
  // Channels are numbered from 0, so kChannelCount is the first number past the end and
  // kChannelCount - 1 the last that opens.
  EXPECT_FALSE(port->openChannel(kChannelCount));
  EXPECT_EQ(errno, ENXIO);
  auto last = channel(kChannelCount - 1);

  // Closing the registration closes its channels.
  opening.socket.reset();
  EXPECT_TRUE(sim->waitForLine("unregistered " + pidText()));
  // No request was offered, yet the read returns: it meets the end of the connection, marks the
  // channel dead and reports EBADF.
  EXPECT_FALSE(readRequest(*first));
  EXPECT_EQ(errno, EBADF);
}

TEST_F(DevicePortTest, RefusedKeysAreRefusedThenAccepted) {
  startSimulator({"--refuse-keys", "2"});
  auto opening = port->openControl();
  ASSERT_TRUE(opening.socket);
  // Two tries are refused whatever the key; the third, with the same byte on the same connection,
  // is taken.
  EXPECT_EQ(opening.socket->registerKey(bytes({7})), -1);
  EXPECT_EQ(opening.socket->registerKey(bytes({7})), -1);
  EXPECT_EQ(opening.socket->registerKey(bytes({7})), 0);
  EXPECT_TRUE(sim->waitForLine("registered " + pidText()));
}

TEST_F(DevicePortTest, ARequestBringsItsRecordContentAndTheFileItself) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  const auto path = writeFile("document.txt", 2000);
  struct stat facts {};
  // The file's own facts, against which the change time in the record is checked.
  ASSERT_EQ(::stat(path.c_str(), &facts), 0);

  const auto id = sim->submit("request path=" + path.string());
  ASSERT_TRUE(id);
  auto request = readRequest(*ch);
  ASSERT_TRUE(request);
  // The file's 2000 bytes are more than the content part holds, so the request is filled to its
  // capacity: the record, then the first kContentSize bytes.
  ASSERT_EQ(request->size(), kRequestCapacity);
  const auto record = recordOf(*request);
  EXPECT_EQ(record.filesize, 2000);
  EXPECT_EQ(record.changetime.tv_sec, facts.st_ctim.tv_sec);
  EXPECT_EQ(record.changetime.tv_nsec, facts.st_ctim.tv_nsec);
  EXPECT_EQ(std::string(record.path), path.string());
  // The length counts the terminating zero.
  EXPECT_EQ(record.path_len, path.string().size() + 1);
  EXPECT_EQ(record.kauth_action, KAUTH_VNODE_READ_DATA);
  EXPECT_EQ(record.isNetwork, 0);
  EXPECT_EQ(record.pid, sim->pid());
  EXPECT_EQ(record.uid, ::geteuid());
  EXPECT_EQ(std::string(record.comm), "quarix_kextsim");
  EXPECT_NE(std::string(record.mountname), "");
  EXPECT_EQ(std::string(request->begin() + kScanInfoSize, request->end()), pattern(kContentSize));

  // The file itself, whole, through its own descriptor.
  auto file = ch->heldFile();
  ASSERT_TRUE(file);
  std::vector<char> whole(4096);
  // 4096 bytes are asked for and 2000 come: the descriptor reaches the whole file, beyond the part
  // copied into the request.
  EXPECT_EQ(::pread(file.get(), whole.data(), whole.size(), 0), 2000);
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*id)));
  // The answer has dropped the held descriptor, so a caller must take the file before allowing or
  // denying. The duplicate taken above stays open.
  EXPECT_FALSE(ch->heldFile());

  // Fields given with the request replace the file's.
  const auto given =
      sim->submit("request path=" + path.string() +
                  " pid=4242 uid=501 comm=Finder action=8 network=1 mount=smbfs size=7 ctime=5.6");
  ASSERT_TRUE(given);
  request = readRequest(*ch);
  ASSERT_TRUE(request);
  const auto replaced = recordOf(*request);
  EXPECT_EQ(replaced.pid, 4242);
  EXPECT_EQ(replaced.uid, 501u);
  EXPECT_EQ(std::string(replaced.comm), "Finder");
  EXPECT_EQ(replaced.kauth_action, KAUTH_VNODE_EXECUTE);
  EXPECT_EQ(replaced.isNetwork, 1);
  EXPECT_EQ(std::string(replaced.mountname), "smbfs");
  // The record repeats the given 7, although the file still has 2000 bytes.
  EXPECT_EQ(replaced.filesize, 7);
  // The two sides of the dot are seconds and nanoseconds, not a decimal fraction: 5.6 means 5 s
  // and 6 ns.
  EXPECT_EQ(replaced.changetime.tv_sec, 5);
  EXPECT_EQ(replaced.changetime.tv_nsec, 6);
  EXPECT_EQ(ch->deny(), 0);
  EXPECT_TRUE(sim->waitForLine("denied " + std::to_string(*given)));
}

TEST_F(DevicePortTest, MalformedRecordsArriveAsTheyWereSent) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  // A single byte, a part of a record, one byte less than a record, and a whole record with no
  // content behind it.
  for (std::size_t size : {std::size_t{1}, std::size_t{100}, kScanInfoSize - 1, kScanInfoSize}) {
    SCOPED_TRACE(size);
    // Two hexadecimal digits make one byte, so size * 2 sevens become size bytes of 0x77.
    const auto id = sim->submit("raw " + std::string(size * 2, '7'));
    ASSERT_TRUE(id);
    auto request = readRequest(*ch);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->size(), size);
    EXPECT_EQ(request->front(), 0x77);
    // A raw request names no file, so no descriptor comes with it.
    EXPECT_FALSE(ch->heldFile());
    EXPECT_EQ(ch->allow(), 0);
    EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*id)));
  }
}

TEST_F(DevicePortTest, AWhitelistedProcessPassesUnofferedExceptItsExecutions) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  const auto path = writeFile("tool", 10);
  SpawnOptions options;
  options.path = "/bin/sleep";
  options.arguments = {"60"};
  // A real process is needed, because whitelist tests the pid with kill before it sends anything.
  // The sleep is long enough to last until the test kills it.
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  const auto pid = std::to_string(child->pid());
  const auto request = [&](int action) {
    return sim->submit("request path=" + path.string() + " pid=" + pid + " action=" + std::to_string(action));
  };

  ASSERT_EQ(ch->whitelist(child->pid()), 0);
  EXPECT_TRUE(sim->waitForLine("whitelisted " + pid));
  auto open = request(KAUTH_VNODE_READ_DATA);
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*open) + " whitelisted"));
  auto execution = request(KAUTH_VNODE_EXECUTE);
  EXPECT_TRUE(sim->waitForLine("offered " + std::to_string(*execution) + " 0"));
  // Requests are offered one at a time, so this one must be read and answered before the next can
  // come.
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*execution)));

  // Undone, its opens are offered again.
  ASSERT_EQ(ch->unwhitelist(child->pid()), 0);
  EXPECT_TRUE(sim->waitForLine("unwhitelisted " + pid));
  auto again = request(KAUTH_VNODE_READ_DATA);
  EXPECT_TRUE(sim->waitForLine("offered " + std::to_string(*again) + " 0"));
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->allow(), 0);

  // A process that has ended is no longer whitelisted (its pid may come back
  // as another process), and cannot be whitelisted.
  ASSERT_EQ(ch->whitelist(child->pid()), 0);
  EXPECT_TRUE(sim->waitForLine("whitelisted " + pid));
  child->kill(SIGKILL);
  // An ended child that has not been waited for still exists for kill(pid, 0), and whitelist would
  // not fail with ESRCH below.
  child->wait(10s);
  auto afterEnd = request(KAUTH_VNODE_READ_DATA);
  EXPECT_TRUE(sim->waitForLine("offered " + std::to_string(*afterEnd) + " 0"));
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_EQ(ch->whitelist(child->pid()), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(DevicePortTest, ATickleWakesTheWaitingReadOrTheNextOne) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  auto waiting = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> buffer(kRequestCapacity);
    const auto n = ch->read(buffer);
    // errno belongs to each thread, so it is returned together with the result; read after get(),
    // it would be the test thread's own.
    return std::make_pair(n, errno);
  });
  // The wait also gives the other thread time to enter its poll, so the tickle meets a read that
  // is really waiting.
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);  // blocked, as nothing is offered
  EXPECT_EQ(ch->tickle(), 0);
  const auto [result, error] = waiting.get();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, EBUSY);

  // Tickled while nobody reads: the next read ends at once; the one after
  // takes the next request.
  EXPECT_EQ(ch->tickle(), 0);
  EXPECT_FALSE(readRequest(*ch));
  EXPECT_EQ(errno, EBUSY);
  const auto id = sim->submit("raw 00");
  // The read before has emptied the tickle counter, so this one waits for the request.
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*id)));
}

TEST_F(DevicePortTest, AnAnswerWithNothingOutstandingChangesNothing) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_TRUE(sim->waitForLine("violation stray allow"));

  const auto first = sim->submit("raw 01");
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->deny(), 0);
  // The deny used up the id, so this goes out with id 0 and cannot turn the verdict round.
  EXPECT_EQ(ch->allow(), 0);  // a second answer
  EXPECT_TRUE(sim->waitForLine("denied " + std::to_string(*first)));
  EXPECT_TRUE(sim->waitForLine("violation stray allow"));

  // The next request is offered and held as usual.
  const auto second = sim->submit("raw 02");
  EXPECT_TRUE(sim->waitForLine("offered " + std::to_string(*second) + " 0"));
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_EQ(ch->allow(), 0);
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*second)));
}

TEST_F(DevicePortTest, AClosedChannelLetsItsRequestPass) {
  startSimulator();
  auto control = registered();
  auto ours = channel(0);
  const auto held = sim->submit("raw 03");
  ASSERT_TRUE(readRequest(*ours));
  ours.reset();
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*held) + " closed"));

  // Closed by the kernel extension: the channel is dead.
  auto theirs = channel(1);
  const auto offered = sim->submit("raw 04");
  ASSERT_TRUE(readRequest(*theirs));
  sim->send("close 1");
  EXPECT_TRUE(sim->waitForLine("allowed " + std::to_string(*offered) + " closed"));
  EXPECT_FALSE(readRequest(*theirs));
  EXPECT_EQ(errno, EBADF);
  // Fails at the dead mark that the read above has set, before anything is sent.
  EXPECT_EQ(theirs->allow(), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(DevicePortTest, ARequestHeldAtTheEndIsAViolation) {
  startSimulator();
  auto control = registered();
  auto ch = channel(0);
  const auto held = sim->submit("raw 05");
  ASSERT_TRUE(readRequest(*ch));
  EXPECT_THAT(sim->finish(), Contains("violation held " + std::to_string(*held)));
}

}  // namespace
