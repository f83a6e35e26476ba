// The whole scan daemon as a new user would start it: real processes for the
// daemon, the configuration daemon, the service manager, the quarantine and
// clean services and the kernel extension (its simulator), our engine and
// test set in the sandbox. What the daemon did is read from the kernel
// extension's answers, the quarantine service's calls, the files and the
// daemon's diagnostics lines.
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/codesign/CodesignTestSupport.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/conductor/QMEConductor.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/scanclient/FolderScan.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/ReceivedNotifications.h"

namespace {

namespace fs = std::filesystem;
using inspectdtest::ScanDaemonTest;
using logcapture::holds;
using testkit::eventually;

const std::string kMarker(enginefixture::kThreatMarker);
const std::string kDisinfectable(enginefixture::kDisinfectMarker);

using Received = testkit::ReceivedNotifications;

class WholeDaemonTest : public ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices();
  }
};

TEST_F(WholeDaemonTest, ACleanFileIsAllowedThenFromTheCache) {
  startScanDaemon();
  const auto letter = write("letter.txt", "Dear user, nothing to see here.");
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  // Changed, it is scanned again.
  std::ofstream(letter, std::ios::app) << " More.";
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("oas perf", "file 'letter.txt' for 'quarix_kextsim'"), 2u) << dump();
  EXPECT_TRUE(violations().empty());
}

// A marker is denied, the user is alerted, the threat is cleaned by the
// clean daemon and stored with the quarantine service.
TEST_F(WholeDaemonTest, AMarkerIsDeniedPoppedUpCleanedAndStored) {
  setBool("EnableDisinfect", true);
  setString("NonDisinfectAction", "D");
  Received alerts(kOnAccessAlertNotification);
  startScanDaemon();
  const auto infected = write("invoice.doc", "Invoice " + kDisinfectable + " total");

  EXPECT_EQ(answerTo(request(infected)), "denied");
  ASSERT_TRUE(alerts.waitFor([&](const platform::Value& info) {
    const auto* name = info.find("ThreatName");
    return name && name->stringValue() == enginefixture::kDisinfectName &&
           holds(info.description(), infected.string());
  }));
  const auto popup = qmCall(kPopupSelector, infected.string());
  ASSERT_TRUE(popup);
  const auto* started = popup->arguments.at(0).find("OnAccessCleanupStarted");
  EXPECT_TRUE(started && started->boolValue());

  // Cleaned (the clean daemon cut the marker out), then stored as cleaned up.
  const auto stored = qmCall(kStoreThreatSelector, infected.string());
  ASSERT_TRUE(stored);
  const auto* actions = stored->arguments.at(0).find("Actions");
  ASSERT_TRUE(actions && actions->isArray() && !actions->arrayValue().empty());
  EXPECT_EQ(actions->arrayValue().back().int64Value(), 1);
  EXPECT_EQ(read(infected).find(kDisinfectable), std::string::npos);
  EXPECT_TRUE(cleanDaemon->waitForPrefix("request 1 clean"));
  // The cleaned file is scanned afresh and allowed.
  EXPECT_EQ(answerTo(request(infected)), "allowed");
  EXPECT_TRUE(violations().empty());
}

// "ScanForPUA" switched on purges the clean cache, switched off it does not;
// "LiveProtectionEnabled" purges either way.
TEST_F(WholeDaemonTest, SettingsThatWidenTheScanPurgeTheCleanCache) {
  startScanDaemon();
  const struct {
    const char* key;
    bool value;
    bool purges;
  } changes[] = {
      {"ScanForPUA", false, false},
      {"ScanForPUA", true, true},
      {"LiveProtectionEnabled", false, true},
      {"LiveProtectionEnabled", true, true},
      {"InArchives", true, true},
      {"InArchives", false, false},
  };
  std::size_t purges = count("oas", "Purging clean cache due to change in configuration");
  for (const auto& change : changes) {
    const std::size_t reads = configurationReads();
    setBool(change.key, change.value);
    ASSERT_TRUE(waitForLine("oas", "setting cleanConfig to", reads + 1)) << change.key;
    if (change.purges) ++purges;
    EXPECT_EQ(count("oas", "Purging clean cache due to change in configuration"), purges)
        << change.key << " " << change.value;
  }
  EXPECT_TRUE(violations().empty());
}

// "AutoLaunch" off stops every channel and says so; on starts them again.
TEST_F(WholeDaemonTest, AutoLaunchSwitchesProtectionOffAndOn) {
  Received status("com.quarix.onaccessstatus");
  startScanDaemon();
  const auto enabled = [](bool on) {
    return [on](const platform::Value& info) {
      const auto* value = info.find("enabled");
      return value && value->boolValue() == on;
    };
  };
  ASSERT_TRUE(status.waitFor(enabled(true)));
  ASSERT_TRUE(qmCall(kLogOnAccessSelector, "Started On-access protection within ScanD at"));

  setBool("AutoLaunch", false);
  ASSERT_TRUE(qmCall(kLogOnAccessSelector, "Stopped On-access protection within ScanD at"));
  ASSERT_TRUE(status.waitFor(enabled(false)));
  setBool("AutoLaunch", true);
  ASSERT_TRUE(status.waitFor([&](const platform::Value&) {
    const auto all = status.all();
    return all.size() >= 3 && enabled(true)(all.back());
  }));
  const auto letter = write("after.txt", "scanned again");
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("oas perf", "file 'after.txt'"), 1u);
  EXPECT_TRUE(violations().empty());
}

// What the clean cache held at SIGTERM serves the next start.
TEST_F(WholeDaemonTest, TheCleanCacheIsSavedAtSigtermAndHitAfterARestart) {
  startScanDaemon();
  const auto letter = write("kept.txt", "known and clean");
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  ASSERT_TRUE(waitForLine("oas perf", "file 'kept.txt'"));
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_TRUE(fs::exists(platform::systemPath(QMEConductor::kCleanCachePath)));

  startScanDaemon();
  EXPECT_TRUE(waitForLine("oas cache", "Successfully restored 1 checksums from cleancache saved"));
  EXPECT_EQ(answerTo(request(letter)), "allowed");
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("oas perf", "file 'kept.txt'"), 1u) << dump();
  EXPECT_TRUE(violations().empty());
}

// A daemon killed in the middle of a scan leaves no request held: the
// kernel extension lets what it held pass.
TEST_F(WholeDaemonTest, ADaemonKilledMidScanLeavesNoViolation) {
  startScanDaemon();
  const auto big = write("big.img", "");
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep
  const auto id = request(big);
  ASSERT_TRUE(sim->waitForPrefix("offered " + std::to_string(id)));
  scanDaemon->kill();
  EXPECT_TRUE(holds(answerTo(id), "allowed"));
  scanDaemon.reset();
  EXPECT_TRUE(violations().empty());
}

// A maker-signed process is whitelisted once its check has answered; when
// it executes an unsigned program it loses the trust and the whitelisting.
TEST_F(WholeDaemonTest, ATrustedProcessExecutingAnUnsignedProgramLosesTrustAndWhitelisting) {
  startScanDaemon();
  testkit::StandInProcess trusted(codesigntest::testChildPath(), {});
  ASSERT_TRUE(trusted.waitFor("ready 0"));
  const std::string pid = std::to_string(trusted.pid());
  const std::string fields = "pid=" + pid + " comm=child";
  // Scanned (each file new, so no cached verdict decides) until the
  // background check says the process is the maker's.
  int files = 0;
  ASSERT_TRUE(eventually([&] {
    const auto letter = write("trusted-" + std::to_string(++files) + ".txt", "read by a trusted program");
    const auto& seen = sim->seen();
    return answerTo(request(letter, fields)) == "allowed" &&
           std::find(seen.begin(), seen.end(), "whitelisted " + pid) != seen.end();
  }));

  const auto program = documents / "unsigned-tool";
  fs::copy_file(codesigntest::testChildPath(), program);  // without its signature
  EXPECT_EQ(answerTo(request(program, fields + " action=8")), "allowed");
  EXPECT_TRUE(simSaid("unwhitelisted " + pid));
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_TRUE(violations().empty());
}

// Until the channels' sessions are up (held back here) the daemon still
// decides what needs no scan: the requests of a signed peer (the
// configuration daemon, which the scan daemon's own main loop may be
// waiting for) and of an excluded path are answered. A file to scan waits
// for a session, and passes when the daemon stops.
TEST_F(WholeDaemonTest, WhatNeedsNoScanIsAnsweredWhileTheSessionsAreHeldBack) {
  holdSessionsBack();
  settings->setObject(platform::Value(platform::Array{platform::Value("/Users/test/Documents/excluded/")}),
                      "ExcludedItem", platform::Value(inspectdtest::kSender));
  startScanDaemon();
  const std::string pid = std::to_string(daemon().pid());
  const std::string peer = "pid=" + pid + " comm=QuarixPolicyd";
  EXPECT_EQ(answerTo(request(write("peer-first.txt", "written by the peer"), peer)), "allowed");
  EXPECT_TRUE(waitForLine("oas sigcheck", "Identified a Quarix process 'QuarixPolicyd' (" + pid + ")"));
  EXPECT_TRUE(holds(answerTo(request(write("peer-second.txt", "written by the peer"), peer)), "allowed"));
  EXPECT_TRUE(simSaid("whitelisted " + pid));

  fs::create_directories(documents / "excluded");
  EXPECT_EQ(answerTo(request(write("excluded/notes.txt", "left alone"))), "allowed");

  const auto waiting = request(write("letter.txt", "to be scanned"));
  ASSERT_TRUE(sim->waitForPrefix("offered " + std::to_string(waiting)));
  EXPECT_TRUE(waitForLine("oas", "file 'letter.txt' waits for the scan session"));
  EXPECT_EQ(count("oas", "scan session now available"), 0u);
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(answerTo(waiting), "allowed");
  EXPECT_EQ(count("oas perf", "file 'letter.txt' for 'quarix_kextsim'"), 1u) << dump();
  EXPECT_EQ(count("oas perf", "allowed after shutdown"), 1u) << dump();
  EXPECT_TRUE(violations().empty());
}

// Without a kernel extension on-access protection waits for it in the
// background: the scanner service works meanwhile and SIGTERM ends the daemon.
class NoKernelExtensionTest : public ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices(false);
  }
};

TEST_F(NoKernelExtensionTest, TheScannerServiceWorksAndSigtermStopsTheDaemon) {
  startScanDaemon(false);
  const auto marker = write("sample.bin", kMarker);
  const auto clean = write("clean.txt", "clean");
  const auto scan = scanclient::scanFolder(documents);
  ASSERT_TRUE(scan.answered);
  EXPECT_EQ(scan.lineFor(marker),
            "threat " + marker.string() + ": " + std::string(enginefixture::kThreatName));
  EXPECT_EQ(scan.lineFor(clean), "clean " + clean.string());
  EXPECT_EQ(count("start", "Started On-access protection"), 0u);
  EXPECT_TRUE(stopScanDaemon());
}

// The signals a daemon may get from outside: only SIGTERM and SIGINT end it.
TEST_F(NoKernelExtensionTest, HangupQuitAndAbortSignalsAreIgnored) {
  startScanDaemon(false);
  for (const int signo : {SIGHUP, SIGQUIT, SIGABRT}) scanDaemon->signal(signo);
  write("clean.txt", "clean");
  EXPECT_TRUE(scanclient::scanFolder(documents).answered);
  EXPECT_TRUE(stopScanDaemon());
}

// "QUARIX_ENABLE_ON_ACCESS" "0" (exactly) starts no conductor but still
// registers with the kernel extension; anything else starts protection.
TEST_F(ScanDaemonTest, OnlyTheExactTextZeroSwitchesOnAccessProtectionOff) {
  installEngine();
  startServices();
  const struct {
    const char* value;
    bool protection;
  } cases[] = {{"0", false}, {"false", true}, {"00", true}, {"", true}};
  for (const auto& c : cases) {
    testkit::ScopedEnv variable("QUARIX_ENABLE_ON_ACCESS", c.value);
    scanDaemon.emplace();
    const std::string pid = std::to_string(scanDaemon->pid());
    EXPECT_TRUE(simSaid("registered " + pid)) << c.value;
    if (c.protection) {
      EXPECT_TRUE(simSaid("open 7 " + pid)) << c.value;
    }
    ASSERT_TRUE(waitForLine("start", "Scan Server (ScanD) started", &c - cases + 1));
    EXPECT_TRUE(stopScanDaemon()) << c.value;
    EXPECT_TRUE(simSaid("unregistered " + pid)) << c.value;
    const auto& seen = sim->seen();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), "open 0 " + pid) != seen.end(), c.protection) << c.value;
  }
}

// Without threat data the daemon says why to the quarantine service, offers
// no scanner service, and still ends with 0 on SIGTERM.
TEST_F(ScanDaemonTest, WithoutThreatDataTheDaemonIsDegraded) {
  installEngine(false);
  startServices();
  Received started("com.quarix.scan.notification.serverdidstart");
  scanDaemon.emplace();
  ASSERT_TRUE(qmCall(kLogOnAccessSelector, "The main virus data file is missing"));
  EXPECT_TRUE(started.waitFor([](const platform::Value&) { return true; }));
  EXPECT_TRUE(waitForLine("start", "Failed to initialize QAV: 80040220"));
  EXPECT_FALSE(scanclient::scanFolder(documents, 3).answered);
  EXPECT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("start", "Scan Server (ScanD) started"), 0u);
}

}  // namespace
