// The conductor in the test process, its main loop on a thread of the test:
// the configuration daemon holds its settings, the kernel extension's
// simulator holds the requests, channels scan with scripted sessions (the
// file's first word picks the verdict), and the quarantine and clean
// services are their stand-ins.
#include "scanserver/conductor/QMEConductor.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/codesign/CodesignTestSupport.h"
#include "platform/kext/DevicePort.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/conductor/ConductorSettings.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/oasfixture/ScriptedSession.h"
#include "testing/standin/StandInProcess.h"

namespace {

namespace fs = std::filesystem;
using logcapture::holds;
using platform::Dictionary;
using platform::Value;
using testkit::eventually;

// The actions of the clean configuration, from "EnableDisinfect" and
// "NonDisinfectAction".
TEST(ConductorSettingsTest, ThreatActionsFromTheSettings) {
  const struct {
    bool enableDisinfect;
    const char* nonDisinfectAction;
    const char* action;
    const char* secondary;
  } cases[] = {
      {false, "N", "scanThreatActionLog", "scanThreatActionLog"},
      {false, "M", "scanThreatActionMove", "scanThreatActionLog"},
      {false, "D", "scanThreatActionDelete", "scanThreatActionLog"},
      {false, "", "scanThreatActionLog", "scanThreatActionLog"},
      {true, "D", "scanThreatActionCleanup", "scanThreatActionDelete"},
      {true, "M", "scanThreatActionCleanup", "scanThreatActionMove"},
      {true, "N", "scanThreatActionCleanup", "scanThreatActionLog"},
      {true, "m", "scanThreatActionCleanup", "scanThreatActionLog"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conductor::getMitigationAction(c.enableDisinfect, c.nonDisinfectAction), c.action)
        << c.enableDisinfect << c.nonDisinfectAction;
    EXPECT_EQ(conductor::getMitigationSecondary(c.enableDisinfect, c.nonDisinfectAction), c.secondary)
        << c.enableDisinfect << c.nonDisinfectAction;
  }
  for (const Value& blank : {Value(), Value(""), Value("  \t\n"), Value(3)})
    EXPECT_EQ(conductor::moveFolder(blank), "/Users/Shared/Infected") << blank.description();
  EXPECT_EQ(conductor::moveFolder(Value("/Quarantine")), "/Quarantine");
}

TEST(ConductorSettingsTest, TheBitmaskAndWhatWidensIt) {
  EXPECT_EQ(conductor::configBitmask(false, false, false, false), 16u);
  EXPECT_EQ(conductor::configBitmask(true, true, true, true), 15u);
  EXPECT_TRUE(conductor::configurationWidened(16, 0));  // no file: the first read purges
  EXPECT_TRUE(conductor::configurationWidened(16 | 2, 16));
  EXPECT_FALSE(conductor::configurationWidened(16, 16 | 2));
  EXPECT_TRUE(conductor::configurationWidened(8, 16));
  EXPECT_TRUE(conductor::configurationWidened(16, 8));
}

// The engine version the clean cache hashes.
class FixedVersion : public QMEQaviVersionInfoProvider {
 public:
  Dictionary qaviVersionInfo() override {
    return {{"EngineVersion", Value("1.0.3.33")}, {"DataVersion", Value("1.0.33")}};
  }
};

// Scripted sessions, every one kept, so the test sees each channel's scans.
class Sessions : public QMEScanSessionCreator {
 public:
  explicit Sessions(platform::RunLoop& loop) : inner_(loop) {}
  std::shared_ptr<QMEScanSessionProtocol> createScanSession(
      std::weak_ptr<QMEXPCServiceProxyDelegate> requester) override {
    auto session = inner_.createScanSession(std::move(requester));
    platform::MutexLock lock(mutex_);
    made_.push_back(inner_.last());
    return session;
  }
  // How often the file was scanned, by every channel together.
  std::size_t scansOf(const fs::path& path) {
    platform::MutexLock lock(mutex_);
    std::size_t n = 0;
    for (const auto& session : made_)
      for (const auto& scan : session->scans()) n += scan.path == path.string();
    return n;
  }

 private:
  oasfixture::ScriptedSessionCreator inner_;
  platform::Mutex mutex_;
  std::vector<std::shared_ptr<oasfixture::ScriptedSession>> made_ QX_GUARDED_BY(mutex_);
};

class ConductorTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    loopThread = std::thread([this] { loop.run(); });
    startServices();
  }
  void TearDown() override {
    onLoop([this] { conductor.reset(); });
    loop.stop();
    loopThread.join();
  }

  // Runs on the conductor's main loop and waits for it.
  template <typename F>
  auto onLoop(F work) -> decltype(work()) {
    std::packaged_task<decltype(work())()> task(std::move(work));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
  }

  void create() {
    onLoop([this] {
      QMEConductor::Options options;
      options.mainLoop = &loop;
      options.port = platform::kext::makeDevicePort();
      options.status = QMEOnAccessStatus::create(foundation::QMEXPCServiceHelper::create());
      conductor = QMEConductor::initWithQaviVersionProvider(version, sessions, std::move(options));
    });
  }
  // Starts it and waits for the answer.
  bool start() {
    std::promise<bool> answer;
    auto started = answer.get_future();
    onLoop([&] { conductor->start([&answer](bool ok) { answer.set_value(ok); }); });
    return started.get();
  }
  // Its lines of a tag (this process's diagnostics).
  std::size_t ownCount(const std::string& tag, const std::string& part) {
    const auto all = log.messages(tag);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return holds(l, part); }));
  }
  bool ownLine(const std::string& tag, const std::string& part, std::size_t times = 1) {
    return eventually([&] { return ownCount(tag, part) >= times; });
  }
  // How often a line was written, once it is there: a channel thread writes
  // it before its answer, yet the line reaches the log a little later.
  std::size_t timesWritten(const std::string& tag, const std::string& part) {
    ownLine(tag, part);
    return ownCount(tag, part);
  }
  std::size_t reads() { return ownCount("oas", "setting cleanConfig to"); }
  // Changes a setting and waits until the conductor has read it.
  void change(const std::function<void()> set) {
    const std::size_t before = reads();
    set();
    ASSERT_TRUE(ownLine("oas", "setting cleanConfig to", before + 1));
  }

  platform::RunLoop loop;
  std::thread loopThread;
  std::shared_ptr<FixedVersion> version = std::make_shared<FixedVersion>();
  std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>(loop);
  std::shared_ptr<QMEConductor> conductor;
};

TEST_F(ConductorTest, TheConfigurationComesFromTheCommonSettings) {
  setBool("InArchives", true);
  create();
  // No clean-cache file: the stored mask is 0, so the first read purges.
  EXPECT_EQ(ownCount("oas", "Purging clean cache due to change in configuration"), 1u);
  EXPECT_EQ(conductor->configBitmask(), 1u | 2u | 8u);
  const Dictionary scan = conductor->scanConfig();
  EXPECT_EQ(scan, (Dictionary{{"onaccess", Value(1)},
                              {"archive", Value(true)},
                              {"liveprotection", Value(true)},
                              {"pua", Value(true)}}));
  EXPECT_EQ(conductor->cleanConfig().find("scanThreatMoveFolder")->stringValue(),
            platform::systemPath("/Users/Shared/Infected"));

  change([&] { setString("NonDisinfectFolder", "/Quarantine"); });
  EXPECT_EQ(conductor->cleanConfig().find("scanThreatMoveFolder")->stringValue(),
            platform::systemPath("/Quarantine"));
  change([&] { setString("NonDisinfectFolder", "   "); });
  EXPECT_EQ(conductor->cleanConfig().find("scanThreatMoveFolder")->stringValue(),
            platform::systemPath("/Users/Shared/Infected"));

  // The updater's cache stays excluded whatever the user's list says.
  change([&] {
    settings->setObject(Value(platform::Array{Value("/Users/test/Private/")}), "ExcludedItem",
                        Value(inspectdtest::kSender));
  });
  EXPECT_EQ(conductor->exclusions(),
            (std::vector<std::string>{platform::systemPath("/Users/test/Private/"),
                                      platform::systemPath(QMEConductor::kUpdaterCacheExclusion)}));
  change(
      [&] { settings->setObject(Value(platform::Array{}), "ExcludedItem", Value(inspectdtest::kSender)); });
  EXPECT_EQ(conductor->exclusions(),
            (std::vector<std::string>{platform::systemPath(QMEConductor::kUpdaterCacheExclusion)}));

  // The authorised potentially unwanted applications, by their exact long name.
  change([&] {
    settings->setObject(Value(platform::Array{Value("PUA.Adware.QuarixTest")}), "AuthorizedPUAList",
                        Value(inspectdtest::kSender));
  });
  EXPECT_TRUE(conductor->isAllowedPua(oasfixture::puaResult("PUA.Adware.QuarixTest")));
  EXPECT_FALSE(conductor->isAllowedPua(oasfixture::puaResult("pua.adware.quarixtest")));
  EXPECT_FALSE(conductor->isAllowedPua(oasfixture::threatResult("PUA.Adware.QuarixTest")));
}

// Only the eleven watched keys are acted on, whichever domain announced them.
TEST_F(ConductorTest, OnlyWatchedKeysAreActedOnFromAnyDomain) {
  create();
  auto& center = platform::DistributedNotificationCenter::shared();
  const std::size_t before = reads();
  center.post(QAVGlobalSettingsDidChangeNotification, "com.quarix.UpdatePreferences",
              Value(Dictionary{{QAVGlobalSettingsKeyModified, Value("UpdateInterval")}}));
  center.post(QAVGlobalSettingsDidChangeNotification, "com.quarix.UpdatePreferences",
              Value(Dictionary{{QAVGlobalSettingsKeyModified, Value("NetworkVolumes")}}));
  ASSERT_TRUE(ownLine("oas", "setting cleanConfig to", before + 1));
  // Both were delivered in order: the first one read nothing.
  center.post(QAVGlobalSettingsDidChangeNotification, "",
              Value(Dictionary{{QAVGlobalSettingsKeyModified, Value("DisableOnAccessQM")}}));
  ASSERT_TRUE(ownLine("oas", "setting cleanConfig to", before + 2));
  EXPECT_EQ(reads(), before + 2);
}

// With "AutoLaunch" NO at creation the eight channels open without running
// and nothing is announced; switched on later, they run and it is said.
TEST_F(ConductorTest, WithAutoLaunchOffTheChannelsOpenIdleUntilItIsSwitchedOn) {
  setBool("AutoLaunch", false);
  create();
  EXPECT_FALSE(conductor->onAccessEnabled());
  ASSERT_TRUE(start());
  const auto intercepts = conductor->intercepts();
  ASSERT_EQ(intercepts.size(), 8u);
  for (const auto& intercept : intercepts) EXPECT_FALSE(intercept->isRunning());
  EXPECT_TRUE(conductor->hasTimer());

  setBool("AutoLaunch", true);
  ASSERT_TRUE(eventually([&] {
    return std::all_of(intercepts.begin(), intercepts.end(), [](const auto& i) { return i->isRunning(); });
  }));
  // The first message the quarantine service hears is this switch's.
  const auto first = qm->nextCall();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->selector, kLogOnAccessSelector);
  EXPECT_TRUE(holds(first->arguments.at(0).stringValue(), "Started On-access protection within ScanD at"))
      << first->arguments.at(0).stringValue();
  EXPECT_FALSE(first->arguments.at(1).boolValue());
  const auto letter = write("letter.txt", "hello");
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  EXPECT_EQ(sessions->scansOf(letter), 1u);
  EXPECT_TRUE(violations().empty());
}

// A channel device that is missing fails the start, which undoes what it
// did: the channels opened before are dropped, the timer is ended, the
// clean cache is saved, and no start is announced.
TEST_F(ConductorTest, AMissingChannelFailsTheStartAndLeavesNothingBehind) {
  fs::remove(platform::systemPath("/dev/quarix5"));
  create();
  cleancache_hash known{};
  known.digest[0] = 7;
  conductor->fileIsClean(known);
  EXPECT_FALSE(start());
  EXPECT_TRUE(conductor->intercepts().empty());
  EXPECT_FALSE(conductor->hasTimer());
  EXPECT_EQ(ownCount("oas", "Failed to connect to channel 5"), 1u);
  EXPECT_EQ(ownCount("oas", "Started intercept channel"), 5u);
  EXPECT_TRUE(fs::exists(platform::systemPath(QMEConductor::kCleanCachePath)));
  for (const char* n : {"0", "4"}) EXPECT_TRUE(simSaid(std::string("closed ") + n)) << n;
}

// Without the kernel extension the registration waits in the background:
// the main loop goes on, and a stop ends the wait without an answer.
TEST_F(ConductorTest, AStopEndsARegistrationThatWaits) {
  sim.reset();
  create();
  bool answered = false;
  onLoop([&] { conductor->start([&answered](bool) { answered = true; }); });
  ASSERT_TRUE(ownLine("kext", "Unable to register with oas kext"));
  EXPECT_TRUE(onLoop([] { return true; }));
  onLoop([&] { conductor->stop(); });
  EXPECT_TRUE(onLoop([] { return true; }));
  EXPECT_FALSE(answered);
  EXPECT_TRUE(conductor->intercepts().empty());
}

// The decision without a scan, request by request.
TEST_F(ConductorTest, FilesAllowedWithoutAScan) {
  settings->setObject(Value(platform::Array{Value("/Users/test/Documents/excluded/")}), "ExcludedItem",
                      Value(inspectdtest::kSender));
  create();
  ASSERT_TRUE(start());
  const auto cached = write("cached.txt", "cached");
  ASSERT_EQ(answerTo(request(cached)), "allowed");
  fs::create_directories(documents / "excluded");
  const auto excluded = write("excluded/secret.txt", "private");
  const auto systemLog = root.makeDir("/private/var/log") / "system.log";
  std::ofstream(systemLog) << "log lines";
  const auto updater = root.makeDir(QMEConductor::kUpdaterCacheExclusion) / "package.pkg";
  std::ofstream(updater) << "payload";
  const auto written = write("written.txt", "written only");

  const struct {
    const char* row;
    fs::path path;
    std::string fields;
    std::size_t scans;  // by the end of the test
  } rows[] = {
      {"cached, read again", cached, "", 1},
      {"root opens the system log", systemLog, "uid=0", 1},  // the scan is the next row's
      {"another user opens the system log", systemLog, "uid=501", 1},
      {"a user exclusion", excluded, "", 0},
      {"the updater's cache", updater, "", 0},
      {"written, not read", written, "action=4", 0},
  };
  for (const auto& r : rows) EXPECT_EQ(answerTo(request(r.path, r.fields)), "allowed") << r.row;
  // Opened for writing, a cached file is allowed and forgotten: the next open is scanned.
  EXPECT_EQ(answerTo(request(cached, "action=6")), "allowed");
  EXPECT_EQ(answerTo(request(cached)), "allowed");
  onLoop([&] { conductor->stop(); });
  for (const auto& r : rows) {
    const std::size_t expected = r.path == cached ? 2 : r.scans;
    EXPECT_EQ(sessions->scansOf(r.path), expected) << r.row;
  }
  EXPECT_EQ(timesWritten("oas cache", "Opened for write; discarding clean cache entry"), 1u);
  EXPECT_EQ(timesWritten("oas", "Not scanning on unexpected kauth action: 4 on 'written.txt'"), 1u);
  EXPECT_EQ(timesWritten("oas", "File 'system.log' for 'quarix_kextsim'"), 1u);
  EXPECT_TRUE(violations().empty());
}

// An execution never takes a trusted process's exemption, but always starts
// the check of the new program, cached or not; a trusted process that ends
// is unwhitelisted.
TEST_F(ConductorTest, ExecutionsAreCheckedAndEndedProcessesUnwhitelisted) {
  create();
  ASSERT_TRUE(start());
  testkit::StandInProcess trusted(codesigntest::testChildPath(), {});
  ASSERT_TRUE(trusted.waitFor("ready 0"));
  const std::string pid = std::to_string(trusted.pid());
  int files = 0;
  ASSERT_TRUE(eventually([&] {
    const auto file = write("t" + std::to_string(++files), "plain");
    const auto& seen = sim->seen();
    return answerTo(request(file, "pid=" + pid)) == "allowed" &&
           std::find(seen.begin(), seen.end(), "whitelisted " + pid) != seen.end();
  }));
  EXPECT_EQ(timesWritten("oas sigcheck", "(" + pid + "): 't"), 1u);

  const auto program = write("tool", "a program");
  EXPECT_EQ(answerTo(request(program)), "allowed");  // now cached
  EXPECT_EQ(answerTo(request(program, "pid=" + pid + " action=8")), "allowed");
  EXPECT_TRUE(simSaid("unwhitelisted " + pid));
  EXPECT_EQ(sessions->scansOf(program), 1u);
  EXPECT_TRUE(eventually([&] { return conductor->signatureCheck().processVerdict(trusted.pid()) == 0; }));

  testkit::StandInProcess second(codesigntest::testChildPath(), {});
  ASSERT_TRUE(second.waitFor("ready 0"));
  const std::string other = std::to_string(second.pid());
  ASSERT_TRUE(eventually([&] {
    const auto file = write("s" + std::to_string(++files), "plain");
    const auto& seen = sim->seen();
    return answerTo(request(file, "pid=" + other)) == "allowed" &&
           std::find(seen.begin(), seen.end(), "whitelisted " + other) != seen.end();
  }));
  // Ended but not yet reaped, so the kernel extension can still be told.
  second.signal(SIGKILL);
  EXPECT_TRUE(simSaid("unwhitelisted " + other));
  EXPECT_TRUE(violations().empty());
}

// Two threats at one path within the throttle's time-out: the first is
// popped up and reported, the second only handed to the clean client.
TEST_F(ConductorTest, ASecondThreatAtOnePathSoonAfterIsOnlyCleaned) {
  create();
  ASSERT_TRUE(start());
  const auto infected = write("bad.bin", "THREAT here");
  EXPECT_EQ(answerTo(request(infected)), "denied");
  EXPECT_EQ(answerTo(request(infected)), "denied");
  ASSERT_TRUE(ownLine("oas", "not reporting '" + infected.string() + "'"));
  ASSERT_TRUE(qmCall(kStoreThreatSelector, infected.string()));
  // Everything queued before this line has been sent before it.
  QMEScanReport::defaultScanReporter()->log("end of the test");
  ASSERT_TRUE(qmCall(kLogOnAccessSelector, "end of the test"));
  EXPECT_EQ(std::count_if(qmCalls.begin(), qmCalls.end(),
                          [](const auto& c) { return c.selector == kPopupSelector; }),
            1);
  EXPECT_EQ(std::count_if(qmCalls.begin(), qmCalls.end(),
                          [](const auto& c) { return c.selector == kStoreThreatSelector; }),
            1);
  EXPECT_TRUE(eventually([&] { return !conductor->hasCleaner(); }));
  EXPECT_TRUE(violations().empty());
}

// A threat whose clean-up deletes the file comes back as a record of one
// entry; the report is the scan result as the channel gave it, with "Actions" [3].
TEST_F(ConductorTest, ADeletedThreatIsReportedWithTheChannelsResult) {
  setString("NonDisinfectAction", "D");
  create();
  ASSERT_TRUE(start());
  const auto infected = write("gone.bin", "THREAT to delete");
  EXPECT_EQ(answerTo(request(infected)), "denied");
  const auto stored = qmCall(kStoreThreatSelector, infected.string());
  ASSERT_TRUE(stored);
  const Value& report = stored->arguments.at(0);
  EXPECT_EQ(report.find("ScanThreat")->stringValue(), "Quarix.Test.Marker");
  const auto* actions = report.find("Actions");
  ASSERT_TRUE(actions && actions->isArray());
  EXPECT_EQ(actions->arrayValue().size(), 1u);
  EXPECT_EQ(actions->arrayValue().at(0).int64Value(), 3);
  EXPECT_FALSE(fs::exists(infected));
  EXPECT_EQ(timesWritten("oas", "reporting cleaned threat without storing to QM: " + infected.string()), 1u);
  EXPECT_TRUE(violations().empty());
}

}  // namespace
