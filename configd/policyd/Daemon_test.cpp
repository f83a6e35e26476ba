// The whole configuration daemon as a real process: its start and what it
// announces, the status service, clients of every domain, kills and
// restarts, its end by a signal, and the one-instance rule.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <csignal>
#include <map>
#include <thread>

#include "configd/blobstore/BlobStore.h"
#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/heartbeat/HeartbeatKeys.h"
#include "configd/policyd/PolicydDomains.h"
#include "configd/policyd/PolicydInstance.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"
#include "foundation/extensions/StringExtensions.h"
#include "platform/asl/Asl.h"
#include "foundation/distobj/PeerAuthentication.h"
#include "platform/codec/Endian.h"
#include "platform/ipc/FrameChannel.h"
#include "platform/ipc/Payload.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"

using configd::heartbeat::kHeartbeatDestinationAddress;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
using policydtest::ChangeLog;
using policydtest::PolicydProcess;
using policydtest::PolicydTest;

namespace {

constexpr const char* kCommon = "com.quarix.CommonPreferences";
constexpr const char* kUpdate = "com.quarix.UpdatePreferences";

// The daemon's own notifications as this process receives them, in order:
// each domain's start notification, did-start and will-shutdown.
class Announcements {
 public:
  Announcements() {
    std::vector<std::string> names{kConfigDDidStartNotification, kConfigDWillShutdownNotification};
    for (const configd::DomainEntry& domain : configd::kPolicydDomains)
      names.push_back(domain.startNotification);
    for (const std::string& name : names) {
      observers_.push_back(platform::DistributedNotificationCenter::shared().addObserver(
          platform::NotificationFilter(name), [this](const platform::Notification& n) {
            platform::MutexLock lock(mutex_);
            seen_.push_back(n.name);
            changed_.notifyAll();
          }));
    }
  }
  std::vector<std::string> seen() {
    platform::MutexLock lock(mutex_);
    return seen_;
  }
  // Waits until `name` has arrived `count` times in all.
  bool waitFor(const std::string& name, std::size_t count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::MutexLock lock(mutex_);
    while (static_cast<std::size_t>(std::count(seen_.begin(), seen_.end(), name)) < count) {
      if (!changed_.waitUntil(mutex_, deadline)) return false;
    }
    return true;
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<std::string> seen_ QX_GUARDED_BY(mutex_);
  std::vector<platform::ObserverToken> observers_;
};

std::vector<std::string> oneStartInOrder() {
  std::vector<std::string> expected;
  for (const configd::DomainEntry& domain : configd::kPolicydDomains)
    expected.push_back(domain.startNotification);
  expected.push_back(kConfigDDidStartNotification);
  return expected;
}

struct CountingDelegate : QAVGlobalSettingsClientDelegate {
  std::atomic<int> restarts{0};
  void globalSettingsServerDidRestart(QAVGlobalSettingsClient&) override { ++restarts; }
};

// A client of every domain, made as the product's programs make them.
struct EveryDomain {
  EveryDomain() {
    for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
      delegates.push_back(std::make_unique<CountingDelegate>());
      clients.push_back(std::make_unique<QAVGlobalSettingsClient>(
          domain.registeredName, std::string(domain.startNotification), delegates.back().get()));
    }
  }
  std::vector<std::unique_ptr<CountingDelegate>> delegates;
  std::vector<std::unique_ptr<QAVGlobalSettingsClient>> clients;
};

TEST_F(PolicydTest, AStartAnnouncesEveryDomainOnceInOrderThenItselfAndServesItsStatus) {
  Announcements announcements;
  startDaemon();
  // One poster's notifications arrive in the order they were posted.
  EXPECT_EQ(announcements.seen(), oneStartInOrder());

  QuarixDistantObject status(kConfigDStatusServiceName, serverStatusProtocol().name, std::nullopt);
  EXPECT_EQ(status.forwardInvocation("isServerUp", {}), Value(true));
  EXPECT_FALSE(status.recentException());

  // The serial number's digest is stored silently at every start.
  ChangeLog changes;
  QAVGlobalSettingsClient common(kCommon);
  const auto serial = support::QAVKeychainPasswordGenerator::machineSerialNumber();
  if (serial && !serial->empty()) {
    const std::string digest = foundation::NSStringExtensions::sha256Hash(*serial);
    EXPECT_EQ(digest.size(), 64u);
    EXPECT_EQ(common.stringForKey("EndpointSerialNumber"), Value(digest));
  }
  common.setObject(Value(true), "Marker", Value("test"));
  for (const auto& change : changes.waitForKey("Marker")) EXPECT_NE(change.key, "EndpointSerialNumber");

  EXPECT_TRUE(stopDaemon());
}

// Clients of every domain at once, each on a thread of its own: the daemon
// serves them side by side and each domain keeps what its clients stored.
TEST_F(PolicydTest, ClientsOfEveryDomainAtOnceKeepTheirOwnSettings) {
  startDaemon();
  constexpr int kWrites = 30;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
    threads.emplace_back([&, name = std::string(domain.registeredName)] {
      QAVGlobalSettingsClient client(name);
      for (int i = 1; i <= kWrites; ++i) {
        client.setObject(Value(name + " " + std::to_string(i)), "Owner", Value());
        client.setInteger(i, "Count", Value());
        if (client.integerForKey("Count") != i || client.recentException()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
    QAVGlobalSettingsClient client(domain.registeredName);
    const std::string expected = std::string(domain.registeredName) + " " + std::to_string(kWrites);
    EXPECT_EQ(client.stringForKey("Owner"), Value(expected));
    auto file = platform::plist::read(preferences(domain.identifier));
    ASSERT_TRUE(file && file->find("Owner")) << domain.identifier;
    EXPECT_EQ(file->find("Owner")->stringValue(), expected);
  }
  EXPECT_TRUE(stopDaemon());
}

TEST_F(PolicydTest, AfterAKillAndARestartEveryClientReconnectsOnItsDomainsAnnouncement) {
  startDaemon();
  EveryDomain every;
  for (auto& client : every.clients) client->setObject(Value(client->remoteServerName()), "Before", Value());
  for (auto& client : every.clients)
    ASSERT_EQ(client->stringForKey("Before"), Value(client->remoteServerName()));

  daemon().kill();
  for (auto& client : every.clients) {
    EXPECT_TRUE(client->stringForKey("Before").isNull());  // a failure, never a hang
    EXPECT_TRUE(client->recentException()) << client->remoteServerName();
  }

  startDaemon();
  for (std::size_t i = 0; i < every.clients.size(); ++i) {
    auto& client = *every.clients[i];
    // Each domain was announced before the daemon's did-start.
    EXPECT_EQ(every.delegates[i]->restarts, 1) << client.remoteServerName();
    EXPECT_EQ(client.stringForKey("Before"), Value(client.remoteServerName()));
    EXPECT_FALSE(client.recentException()) << client.remoteServerName();
  }
  EXPECT_TRUE(stopDaemon());
}

// The web-control domain is only constructed: its file stays as it was
// found, and a missing key is filled in when a client reads it. A domain
// around it is standardized at the start: wrong types mended, keys filled in.
TEST_F(PolicydTest, TheWebControlFileIsWrittenAtConstructionOnly) {
  const fs::path web = preferences("com.quarix.qwc"), ntp = preferences("com.quarix.ntp");
  const Value webFound(Dictionary{{"WebControlBlockOnQxlFailure", Value("yes")}, {"Unheard", Value(7)}});
  const Value ntpFound(Dictionary{{"NTPEnabled", Value("yes")}, {"Unheard", Value(7)}});
  fs::create_directories(web.parent_path());
  ASSERT_TRUE(platform::plist::write(web, webFound, platform::plist::Format::Xml));
  ASSERT_TRUE(platform::plist::write(ntp, ntpFound, platform::plist::Format::Xml));

  startDaemon();
  EXPECT_EQ(platform::plist::read(web), webFound);
  EXPECT_EQ(platform::plist::read(ntp), Value(Dictionary{{"NTPEnabled", Value(true)},
                                                         {"NTPFileExclusions", Value(platform::Array{})},
                                                         {"Unheard", Value(7)}}));

  QAVGlobalSettingsClient client("com.quarix.WebControlPreferences");
  EXPECT_EQ(client.objectForKey("WebControlRevId"), Value(""));
  EXPECT_EQ(client.objectForKey("WebControlBlockOnQxlFailure"), Value("yes"));
  EXPECT_EQ(platform::plist::read(web), Value(Dictionary{{"WebControlBlockOnQxlFailure", Value("yes")},
                                                         {"WebControlRevId", Value("")},
                                                         {"Unheard", Value(7)}}));
  EXPECT_TRUE(stopDaemon());
}

// SIGTERM from the service manager, SIGINT from a terminal: the daemon
// announces its end, stops serving and ends with 0; the next one starts.
TEST_F(PolicydTest, TerminationAndInterruptionEndTheDaemonCleanly) {
  for (const int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    Announcements announcements;
    startDaemon();
    QAVGlobalSettingsClient client(kCommon);
    client.setInteger(sig, "Signal", Value());
    ASSERT_EQ(client.integerForKey("Signal"), sig);

    daemon().signal(sig);
    const auto status = daemon().waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
    EXPECT_EQ(status->code, 0);
    ASSERT_TRUE(announcements.waitFor(kConfigDWillShutdownNotification));
    auto expected = oneStartInOrder();
    expected.push_back(kConfigDWillShutdownNotification);
    EXPECT_EQ(announcements.seen(), expected);
    EXPECT_EQ(client.integerForKey("Signal"), 0);
    EXPECT_TRUE(client.recentException());
    stopDaemon();
  }
}

// Every entry below the root (links not followed) with its mode, time of
// change and, for files, a digest of what it holds; but for this test's own
// log and the notification sockets of its observers.
std::map<std::string, std::string> entriesBelow(const fs::path& root, const fs::path& ignored) {
  std::map<std::string, std::string> entries;
  const fs::path sockets = platform::DistributedNotificationCenter::directory();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& path = it->path();
    if (path == ignored || path == sockets) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) continue;
    std::string entry = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                        std::to_string(info.st_mtim.tv_nsec);
    if (S_ISREG(info.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      entry += " " + foundation::NSStringExtensions::sha256Hash(
                         std::string(std::istreambuf_iterator<char>(in), {}));
    }
    entries[path.string()] = std::move(entry);
  }
  return entries;
}

// The entries that differ, were added or went.
std::vector<std::string> changedEntries(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, entry] : before) {
    auto now = after.find(path);
    if (now == after.end() || now->second != entry) changed.push_back(path);
  }
  for (const auto& [path, entry] : after) {
    if (!before.count(path)) changed.push_back(path);
  }
  return changed;
}

TEST_F(PolicydTest, ASecondInstanceIsRefusedAndTouchesNothing) {
  Announcements announcements;
  startDaemon();
  QAVGlobalSettingsClient common(kCommon);
  common.setObject(Value("first"), "Owner", Value());
  ASSERT_EQ(common.stringForKey("Owner"), Value("first"));
  const auto before = entriesBelow(root.path(), logFile);
  ASSERT_TRUE(before.count(*platform::privateLockPath(configd::kPolicydLockName)));

  PolicydProcess second;
  const auto status = second.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  // It says why, as itself.
  std::ifstream log(logFile);
  std::size_t refusals = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("QuarixPolicyd is already running") == std::string::npos) continue;
    ++refusals;
    auto parsed = platform::asl::parseSyslogLine(line);
    ASSERT_TRUE(parsed) << line;
    EXPECT_EQ(parsed->identity, "QuarixPolicyd");
    EXPECT_EQ(parsed->facility, "com.quarix.deskguard");
  }
  EXPECT_EQ(refusals, 1u) << syslog();

  EXPECT_EQ(changedEntries(before, entriesBelow(root.path(), logFile)), std::vector<std::string>());
  // Anything the second one had posted would have arrived before this.
  ChangeLog changes;
  common.setObject(Value(true), "Marker", Value("test"));
  changes.waitForKey("Marker");
  EXPECT_EQ(announcements.seen(), oneStartInOrder());
  // The first one still serves, on the same connection.
  EXPECT_EQ(common.stringForKey("Owner"), Value("first"));
  EXPECT_FALSE(common.recentException());
  EXPECT_TRUE(stopDaemon());
}

// kill -9 anywhere: during the start-up, while the domains are published,
// while clients write to all of them. Each time the next start finds every
// file readable, the keychains whole (nothing reset, so the credential and
// the heartbeat settings stay) and every key with its old or its new value.
// Files an atomic write left behind, and blob keys without their blob,
// anywhere below the preferences folder.
std::vector<fs::path> leftovers() {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(platform::systemPath("/Library/Preferences"))) {
    const fs::path& path = entry.path();
    const bool blobKey = path.extension() == ".plist" && path.parent_path().parent_path().extension() == ".persisted";
    if (platform::plist::isAtomicWriteTemporary(path.filename().string()) ||
        (blobKey && !fs::exists(path.parent_path() / path.stem())))
      found.push_back(path);
  }
  return found;
}

TEST_F(PolicydTest, AStartRemovesWhatEarlierRunsLeftUnfinished) {
  startDaemon();
  QAVGlobalSettingsClient common(kCommon);
  ASSERT_TRUE(common.persistBlob(Value(platform::Data{1, 2, 3}), "Kept", Value()));
  ASSERT_TRUE(common.persistBlob(Value(platform::Data{4}), "Cut", Value()));
  ASSERT_TRUE(stopDaemon());
  // What a daemon killed in the middle of its writes leaves.
  const fs::path file = preferences("com.quarix.qav");
  std::ofstream(file.parent_path() / ".com.quarix.qav.plist.k3Xq9Z") << "<?xml";
  const fs::path cut = fs::path(platform::systemPath("/Library/Preferences/com.quarix.qav.persisted")) /
                       configd::BlobStore::hashKey("Cut").substr(0, 2) / configd::BlobStore::hashKey("Cut");
  fs::remove(cut);
  std::ofstream(cut.parent_path() / ("." + cut.filename().string() + ".Qw3rty")) << "half";
  ASSERT_EQ(leftovers().size(), 3u);

  startDaemon();
  EXPECT_TRUE(leftovers().empty());
  EXPECT_EQ(common.persistedBlobKeys(), Value(platform::Array{Value("Kept")}));
  EXPECT_EQ(common.persistedBlobForKey("Kept"), Value(platform::Data{1, 2, 3}));
}

// Sends setObject:forKey:sender: of a date whose seconds our encoder would
// refuse, as a hostile client can: encoded with a stand-in, then patched.
void setRawDate(const std::string& service, double seconds, const std::string& key) {
  constexpr double kStandIn = 123456.75;
  std::vector<std::uint8_t> payload =
      platform::ipc::encodePayload({Value(platform::Date{kStandIn}), Value(key), Value()});
  std::uint8_t standIn[8], wanted[8];
  std::uint64_t bits;
  std::memcpy(&bits, &kStandIn, 8);
  platform::storeBigEndian(standIn, bits, 8);
  std::memcpy(&bits, &seconds, 8);
  platform::storeBigEndian(wanted, bits, 8);
  auto at = std::search(payload.begin(), payload.end(), std::begin(standIn), std::end(standIn));
  ASSERT_NE(at, payload.end());
  std::copy(std::begin(wanted), std::end(wanted), at);

  auto channel = std::make_shared<platform::ipc::FrameChannel>(
      platform::ipc::connectStream(*platform::ipc::registeredNamePath(service)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  platform::ipc::Frame hello;
  hello.kind = platform::ipc::Frame::Kind::Handshake;
  hello.payload = systemProfileData();
  ASSERT_TRUE(channel->send(hello, deadline));
  ASSERT_TRUE(channel->receive(deadline));
  platform::ipc::Frame call;
  call.kind = platform::ipc::Frame::Kind::Call;
  call.sequence = 1;
  call.selector = "setObject:forKey:sender:";
  call.payload = payload;
  ASSERT_TRUE(channel->send(call, deadline));
  const auto answer = channel->receive(deadline);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, platform::ipc::Frame::Kind::Exception) << key;
}

// A value the preference file cannot hold is refused at the set; the domain
// stays writable and keeps what it holds across a clean stop.
TEST_F(PolicydTest, AValueTheFileCannotHoldIsRefusedAndTheDomainStaysWritable) {
  startDaemon();
  QAVGlobalSettingsClient common(kCommon);
  const std::pair<const char*, Value> unstorable[] = {
      {"AUid", Value(platform::Uid{7})},
      {"Nested", Value(Dictionary{{"inner", Value(platform::Array{Value(platform::Uid{1})})}})},
  };
  for (const auto& [key, value] : unstorable) common.setObject(value, key, Value());
  const std::pair<const char*, double> dates[] = {
      {"FarFuture", 1e12},  // about the year 33,700
      {"BeforeYearOne", -7e10},
      {"NotADate", std::nan("")},
  };
  for (const auto& [key, seconds] : dates) setRawDate(kCommon, seconds, key);
  for (const char* key : {"AUid", "Nested", "FarFuture", "BeforeYearOne", "NotADate"})
    EXPECT_TRUE(common.objectForKey(key).isNull()) << key;
  common.setObject(Value("after"), "Later", Value());

  // A rewrite that fails is reported until a later change writes the file.
  QuarixDistantObject status(kConfigDStatusServiceName, serverStatusProtocol().name, std::nullopt);
  EXPECT_EQ(status.forwardInvocation("unwrittenPreferenceFiles", {}), Value(platform::Array{}));
  const fs::path file = preferences("com.quarix.qav");
  fs::rename(file, file.string() + ".kept");
  fs::create_directories(file / "in-the-way");  // the new file cannot replace it
  common.setObject(Value("behind"), "Later", Value());
  EXPECT_EQ(common.objectForKey("Later"), Value("behind"));
  EXPECT_EQ(status.forwardInvocation("unwrittenPreferenceFiles", {}),
            Value(platform::Array{Value("com.quarix.qav")}));
  fs::remove_all(file);
  common.setObject(Value("after"), "Later", Value());
  EXPECT_EQ(status.forwardInvocation("unwrittenPreferenceFiles", {}), Value(platform::Array{}));
  ASSERT_TRUE(stopDaemon());
  const auto onDisk = platform::plist::read(preferences("com.quarix.qav"));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk->find("Later"), Value("after"));
  for (const char* key : {"AUid", "Nested", "FarFuture", "BeforeYearOne", "NotADate"})
    EXPECT_FALSE(onDisk->find(key)) << key;
  EXPECT_NE(syslog().find("Refused the value of 'AUid' in com.quarix.qav: the preference file cannot hold it"),
            std::string::npos);
}

TEST_F(PolicydTest, KilledAnywhereTheNextStartFindsEverythingWhole) {
  constexpr int kKeys = 20;
  const std::string user = "crash-test-user";
  startDaemon();
  {
    QAVGlobalSettingsClient update(kUpdate);
    update.setObject(Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString(user))},
                                      {"CredentialsPassword", Value(credentialcoder::encryptString("pw"))}}),
                     "PrimaryServerCredentials", Value());
    QAVGlobalSettingsClient heartbeat("com.quarix.HeartbeatPreferences");
    heartbeat.setObject(Value("heartbeat.example.test"), kHeartbeatDestinationAddress, Value());
    ASSERT_EQ(heartbeat.stringForKey(kHeartbeatDestinationAddress), Value("heartbeat.example.test"));
  }
  ASSERT_TRUE(stopDaemon());

  enum class KillPoint { AtOnce, FirstAnnouncement, DuringWrites };
  const KillPoint points[] = {KillPoint::AtOnce, KillPoint::FirstAnnouncement, KillPoint::DuringWrites,
                              KillPoint::AtOnce, KillPoint::FirstAnnouncement, KillPoint::DuringWrites};
  int round = 0;
  for (const KillPoint point : points) {
    ++round;
    SCOPED_TRACE(round);
    {
      Announcements announcements;
      PolicydProcess doomed;
      if (point == KillPoint::FirstAnnouncement) {
        ASSERT_TRUE(announcements.waitFor(configd::kPolicydDomains[0].startNotification));
      } else if (point == KillPoint::DuringWrites) {
        ASSERT_TRUE(doomed.waitStarted());
        std::vector<std::unique_ptr<QAVGlobalSettingsClient>> clients;
        for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
          clients.push_back(std::make_unique<QAVGlobalSettingsClient>(domain.registeredName));
          ASSERT_EQ(clients.back()->integerForKey("Key0"), round - 1);  // connected before the storm
        }
        for (int key = 0; key < kKeys; ++key) {
          for (auto& client : clients) client->setInteger(round, "Key" + std::to_string(key), Value());
          clients.front()->persistBlob(Value(platform::Data(4096, std::uint8_t(key))),
                                       "Blob" + std::to_string(key), Value());
        }
      }
      doomed.kill();
      doomed.waitForExit();
    }

    startDaemon();
    for (const auto& entry : fs::directory_iterator(platform::systemPath("/Library/Preferences"))) {
      EXPECT_EQ(entry.path().string().find(".unreadable-"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(leftovers().empty()) << leftovers().front();
    QAVGlobalSettingsClient update(kUpdate);
    EXPECT_EQ(credentialcoder::decryptString(update.stringForKey("PrimaryServerUserName").stringValue()),
              user);
    QAVGlobalSettingsClient heartbeat("com.quarix.HeartbeatPreferences");
    // A secure keychain taken for lost would have reset the heartbeat to its defaults.
    EXPECT_EQ(heartbeat.stringForKey(kHeartbeatDestinationAddress), Value("heartbeat.example.test"));
    for (const configd::DomainEntry& domain : configd::kPolicydDomains) {
      QAVGlobalSettingsClient client(domain.registeredName);
      for (int key = 0; key < kKeys; ++key) {
        const std::int64_t found = client.integerForKey("Key" + std::to_string(key));
        const bool written = point == KillPoint::DuringWrites && found == round;
        EXPECT_TRUE(found == round - 1 || written) << domain.identifier << " Key" << key << " = " << found;
        // The next round starts from this one's value.
        client.setInteger(round, "Key" + std::to_string(key), Value());
      }
      ASSERT_EQ(client.integerForKey("Key0"), round);
    }
    ASSERT_TRUE(stopDaemon());
  }
}

}  // namespace
