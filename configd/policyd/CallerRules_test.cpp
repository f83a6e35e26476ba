// What each caller may read and write through the daemon's sockets: root,
// the user that owns a scan, and another user, each a real client process.

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/scans/ScanRecord.h"
#include "configd/settings/CallerRules.h"
#include "configd/settings/PreferenceFile.h"
#include "platform/system/FileLock.h"
#include "testing/testkit/Eventually.h"
#include "testing/standin/StandInProcess.h"

using platform::Data;
using platform::Dictionary;
using platform::Value;
using policydtest::PolicydTest;

namespace {

constexpr const char* kCommon = "com.quarix.CommonPreferences";
constexpr const char* kHelm = "com.quarix.HelmPreferences";
constexpr const char* kUpdate = "com.quarix.UpdatePreferences";
constexpr const char* kScans = "com.quarix.ScansPreferences";
const Value kRootSender("com.quarix.test.root");

// A user of the machine made for the test (and removed after it).
class TestUser {
 public:
  // One user per test process, so tests running side by side keep theirs.
  explicit TestUser(const std::string& name) : name_(name + std::to_string(::getpid())) {
    const std::string add = "useradd --system --no-create-home --shell /usr/sbin/nologin " + name_ + " 2>/dev/null";
    // Another process may hold the user database's lock for a moment.
    for (int attempt = 0; attempt < 20 && !made_; ++attempt) {
      made_ = std::system(add.c_str()) == 0;
      if (!made_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (const passwd* entry = ::getpwnam(name_.c_str())) uid_ = entry->pw_uid;
  }
  ~TestUser() {
    for (int attempt = 0; made_ && attempt < 20; ++attempt) {
      if (std::system(("userdel " + name_ + " 2>/dev/null").c_str()) == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::optional<uid_t> uid() const { return uid_; }

 private:
  std::string name_;
  bool made_ = false;
  std::optional<uid_t> uid_;
};

Value scanOwnedBy(const std::string& identifier, uid_t owner) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(identifier);
  scan->setScanOwnerUID(owner);
  return Value(*foundation::scanObjectArchive(*scan));
}

enum Caller { kRoot, kOwner, kOther };

struct Case {
  const char* command;
  // What each caller is answered (a prefix), and whether the change is made.
  std::array<const char*, 3> answers;
  std::array<bool, 3> changes;
  // Where the change shows: the domain and key root reads back (blob: a blob).
  const char* service = nullptr;
  const char* key = nullptr;
  bool blob = false;
};

class CallerRulesTest : public PolicydTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make users and run clients as them";
    if (!owner.uid() || !other.uid()) GTEST_SKIP() << "cannot make users on this machine";
    ::chmod(root.path().c_str(), 0755);  // the users reach the daemon's sockets
    startDaemon();
  }

  // The state every case starts from, set by root.
  void reset() {
    common.setObject(Value("0123456789ABCDEF0123456789ABCDEF01234567"), "TamperProtectionHash", Value());
    common.setBool(true, "TamperProtectionEnabled", Value());
    common.setBool(true, "LiveProtectionEnabled", Value());
    common.setObject(Value(platform::Array{}), "ExcludedItem", Value());
    common.setObject(Value("/var/log/quarix.log"), "LogFilePath", Value());
    common.deletePersistedBlobForKey("UserBlob");
    ASSERT_TRUE(common.persistBlob(Value(Data{'k', 'e', 'p', 't'}), "RootBlob", Value()));
    helm.setObject(Value("someone"), "QMEHelmLastLoggedInUser", Value());
    scans.setObject(scanOwnedBy("S1", *owner.uid()), "Scan", Value());
    scans.removeObjectForKey("S1-results", Value());
    ASSERT_FALSE(common.recentException() || scans.recentException() || helm.recentException());
  }

  Value readBack(const Case& c) {
    QAVGlobalSettingsClient client(c.service);
    return c.blob ? client.persistedBlobForKey(c.key) : client.objectForKey(c.key);
  }

  TestUser owner{"qxown"};
  TestUser other{"qxoth"};
  QAVGlobalSettingsClient common{kCommon};
  QAVGlobalSettingsClient helm{kHelm};
  QAVGlobalSettingsClient scans{kScans};
};

TEST_F(CallerRulesTest, SecretsAndProtectionAreRootsAndUsersWriteOnlyTheirKeys) {
  // The management endpoint's credentials live in the keychain.
  helm.setObject(Value(Dictionary{{"CredentialsUserName", Value("endpoint-7")},
                                  {"CredentialsPassword", Value("hunter2")}}),
                 "QMEHelmCredentials", Value());
  const Case cases[] = {
      {"get com.quarix.CommonPreferences TamperProtectionHash", {"value 0123", "exception", "exception"}, {}},
      {"string com.quarix.HelmPreferences QMEHelmEndpointPassword",
       {"value hunter2", "exception", "exception"}, {}},
      {"string com.quarix.HelmPreferences QMEHelmEndpointId", {"value endpoint-7", "exception", "exception"}, {}},
      {"string com.quarix.UpdatePreferences PrimaryServerPassword", {"value ", "exception", "exception"}, {}},
      {"blob com.quarix.CommonPreferences RootBlob", {"value kept", "exception", "exception"}, {}},
      {"blobkeys com.quarix.CommonPreferences", {"keys RootBlob", "exception", "exception"}, {}},
      {"putblob com.quarix.CommonPreferences UserBlob planted", {"stored", "exception", "exception"},
       {true, false, false}, kCommon, "UserBlob", true},
      {"dropblob com.quarix.CommonPreferences RootBlob", {"sent", "sent", "sent"}, {true, false, false}, kCommon,
       "RootBlob", true},
      {"bool com.quarix.CommonPreferences TamperProtectionEnabled 0", {"sent", "sent", "sent"},
       {true, false, false}, kCommon, "TamperProtectionEnabled"},
      {"bool com.quarix.CommonPreferences LiveProtectionEnabled 0", {"sent", "sent", "sent"},
       {true, false, false}, kCommon, "LiveProtectionEnabled"},
      {"set com.quarix.CommonPreferences ExcludedItem /", {"sent", "sent", "sent"}, {true, false, false}, kCommon,
       "ExcludedItem"},
      {"set com.quarix.CommonPreferences LogFilePath /tmp/elsewhere", {"sent", "sent", "sent"},
       {true, false, false}, kCommon, "LogFilePath"},
      {"set com.quarix.CommonPreferences TamperProtectionHash 00", {"sent", "sent", "sent"},
       {true, false, false}, kCommon, "TamperProtectionHash"},
      {"remove com.quarix.CommonPreferences TamperProtectionEnabled", {"sent", "sent", "sent"},
       {true, false, false}, kCommon, "TamperProtectionEnabled"},
      {"restore com.quarix.CommonPreferences LogFilePath", {"sent", "sent", "sent"}, {true, false, false},
       kCommon, "LogFilePath"},
      {"set com.quarix.HelmPreferences QMEHelmLastLoggedInUser erin", {"sent", "sent", "sent"},
       {true, true, true}, kHelm, "QMEHelmLastLoggedInUser"},
      {"set com.quarix.ScansPreferences S1-results done", {"sent", "sent", "sent"}, {true, true, false}, kScans,
       "S1-results"},
      {"remove com.quarix.ScansPreferences S1", {"sent", "sent", "sent"}, {true, true, false}, kScans, "S1"},
      {"set com.quarix.ScansPreferences S1 replaced", {"sent", "sent", "sent"}, {true, false, false}, kScans, "S1"},
  };

  testkit::StandInProcess asOwner(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*owner.uid())});
  testkit::StandInProcess asOther(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*other.uid())});
  testkit::StandInProcess asRoot(QUARIX_SETTINGS_CALLER_TOOL_PATH, {"0"});
  ASSERT_TRUE(asOwner.waitReady() && asOther.waitReady() && asRoot.waitReady());
  testkit::StandInProcess* callers[] = {&asRoot, &asOwner, &asOther};

  for (const Case& c : cases) {
    for (int caller : {kRoot, kOwner, kOther}) {
      constexpr const char* kNames[] = {"root", "owner", "other"};
      SCOPED_TRACE(std::string(c.command) + " by " + kNames[caller]);
      reset();
      const Value before = c.key ? readBack(c) : Value();
      EXPECT_EQ(callers[caller]->request(c.command).rfind(c.answers[caller], 0), 0u);
      if (c.key) {
        EXPECT_EQ(readBack(c) != before, c.changes[caller]);
      }
    }
  }

  // The domain as a user sees it holds no secret; root's holds them.
  for (Caller caller : {kRoot, kOther}) {
    const std::string keys = " " + callers[caller]->request("keys com.quarix.UpdatePreferences") + " ";
    EXPECT_EQ(keys.find(" PrimaryServerPassword ") != std::string::npos, caller == kRoot) << keys;
    const std::string common = " " + callers[caller]->request("keys com.quarix.CommonPreferences") + " ";
    EXPECT_EQ(common.find(" TamperProtectionHash ") != std::string::npos, caller == kRoot) << common;
  }
  EXPECT_NE(syslog().find("Refused storing of 'TamperProtectionEnabled' in com.quarix.qav from uid"),
            std::string::npos);
}

TEST_F(CallerRulesTest, NoOtherUserOpensALockAndABusySharedFileStallsNoDomain) {
  // Every lock the daemon took is in a folder only root enters.
  const auto locks = platform::privateLockDirectory();
  ASSERT_TRUE(locks);
  EXPECT_EQ(std::filesystem::status(*locks).permissions(), std::filesystem::perms::owner_all);
  testkit::StandInProcess asOther(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*other.uid())});
  ASSERT_TRUE(asOther.waitReady());
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*locks)) {
    ++seen;
    EXPECT_EQ(entry.status().permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << entry.path();
    EXPECT_EQ(asOther.request("lock " + entry.path().string()), "refused") << entry.path();
  }
  EXPECT_GE(seen, 11u);  // the instance, the nine domains and the status service

  // The update daemon holding the shared file's lock keeps no domain from
  // answering; the change reaches the file once the lock is free.
  const auto lockPath = configd::preferenceLockPath(preferences("com.quarix.qau"));
  ASSERT_TRUE(lockPath);
  {
    auto held = platform::FileLock::acquire(*lockPath, true, platform::kPrivateLockMode);
    ASSERT_TRUE(held);
    QAVGlobalSettingsClient update(kUpdate);
    update.setObject(Value("while-locked"), "Marker", Value());
    EXPECT_EQ(update.objectForKey("Marker"), Value("while-locked"));
    common.setObject(Value("answered"), "Marker", Value());
    EXPECT_EQ(common.objectForKey("Marker"), Value("answered"));
    EXPECT_FALSE(update.recentException() || common.recentException());
  }
  EXPECT_TRUE(testkit::eventually([&] {
    const auto onDisk = platform::plist::read(preferences("com.quarix.qau"));
    const Value* marker = onDisk ? onDisk->find("Marker") : nullptr;
    return marker && *marker == Value("while-locked");
  }));
}

// A user's connections may begin one frame of any size and frames of 64 MiB
// beyond it, hold a quarter of the daemon's descriptors and stay silent no
// longer than a frame may take; the daemon serves root throughout.
TEST_F(CallerRulesTest, AUsersConnectionsAreBoundedInBytesBegunSilenceAndDescriptors) {
  testkit::StandInProcess asOther(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*other.uid())});
  ASSERT_TRUE(asOther.waitReady());
  // 33 MiB begun on each: the first is free, the second fits, the third not.
  EXPECT_EQ(asOther.request("halfframes com.quarix.CommonPreferences 3 33"), "closed 1");
  EXPECT_EQ(asOther.request("idle com.quarix.CommonPreferences"), "closed");
  common.setObject(Value("served"), "Marker", Value());
  EXPECT_EQ(common.objectForKey("Marker"), Value("served"));
}

TEST_F(CallerRulesTest, AUserHoldsAtMostAQuarterOfTheDaemonsDescriptors) {
  stopDaemon();
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  rlimit lowered = was;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  startDaemon();  // it keeps the lower limit
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  testkit::StandInProcess asOther(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*other.uid())});
  ASSERT_TRUE(asOther.waitReady());
  EXPECT_EQ(asOther.request("connect com.quarix.CommonPreferences 80"), "kept 64");
  // Other users and root are still served.
  testkit::StandInProcess asOwner(QUARIX_SETTINGS_CALLER_TOOL_PATH, {std::to_string(*owner.uid())});
  ASSERT_TRUE(asOwner.waitReady());
  EXPECT_EQ(asOwner.request("get com.quarix.CommonPreferences LiveProtectionEnabled"), "value 1");
  EXPECT_EQ(common.objectForKey("LiveProtectionEnabled"), Value(true));
  EXPECT_NE(syslog().find("Connections of uid " + std::to_string(*other.uid()) + " refused"), std::string::npos);
}

// Every key the rules let an ordinary user write is one its processes write.
TEST(UserWritableKeys, AreTheUserInterfaceServersOnly) {
  ASSERT_EQ(configd::userWritableKeys().size(), 1u);
  EXPECT_TRUE(configd::userMayWriteKey("com.quarix.helm", "QMEHelmLastLoggedInUser"));
  for (const char* key : {"TamperProtectionEnabled", "LiveProtectionEnabled", "ExcludedItem", "LogFilePath"})
    EXPECT_FALSE(configd::userMayWriteKey("com.quarix.qav", key)) << key;
  EXPECT_FALSE(configd::userMayWriteKey("com.quarix.qav", "QMEHelmLastLoggedInUser"));
  for (const char* key : {"TamperProtectionHash", "QMEHelmEndpointPassword", "PrimaryServerCredentials"})
    EXPECT_TRUE(configd::isSecretKey(key)) << key;
}

}  // namespace
