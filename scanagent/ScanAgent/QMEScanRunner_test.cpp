// Whole runs of a scan in the test process, against the real scan daemon
// (our engine and test set), the configuration daemon and the stand-ins of
// the outside services (service manager, quarantine, clean daemon).
#include "scanagent/ScanAgent/QMEScanRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatDetail.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/SerialQueue.h"
#include "testing/standin/StandInProcess.h"
#include "scanagent/ScanAgent/ScanProgress.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "scanagent/ScanClient/QMEScanClient.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using scanagent::QMEScanRunner;
using scanagenttest::quickHelper;
using scanagenttest::Received;
using testkit::eventually;

class ScanRunnerTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices(false);
    startScanDaemon(false);
  }
  // Drops the fixture's hold on the runner while the timer queue, the settings client and the
  // daemons it was given are still there.
  void TearDown() override { runner.reset(); }

  // The scan covers the sandbox's documents folder as its one item. Tests that need files moved or
  // deleted pass another action; with the default one the first test finds its reports under the
  // files' original paths.
  std::shared_ptr<foundation::ScanObject> scanOf(const std::string& id, std::uint64_t group = 4,
                                                 const std::string& action = "scanThreatActionLog") {
    auto scan = foundation::ScanObject::make();
    scan->setScanIdentifier(id);
    scan->setScanName("Scan " + id);
    scan->setScanGroupType(group);
    scan->setScanItems({foundation::ScanItem::make(documents.string())});
    scan->setScanOptions(Dictionary{{std::string(foundation::scanOptionPUA), Value(true)},
                                    {std::string(foundation::scanThreatAction), Value(action)}});
    return scan;
  }
  // The runner shares the scan object with the caller, so a test that keeps its own pointer can
  // read the log path and the aborted state from it after the run.
  void run(std::shared_ptr<foundation::ScanObject> scan) {
    QMEScanRunner::Options options;
    // A plain pointer into the fixture's queue: the queue has to outlive the runner.
    options.timers = &timers.loop();
    options.scannerHelper = quickHelper();
    options.reportHelper = quickHelper();
    options.commonSettings = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
    options.scansSettings = scans;
    // A factory, not a client: whenever it is called it makes a new client that the caller owns.
    options.cleanMakers.scanClient = [] { return std::make_unique<scanagent::QMEScanClient>(quickHelper()); };
    runner = QMEScanRunner::start(std::move(scan), std::move(options));
  }
  // Polls the runner, so run must have been called first. It gives false if the scan is not over
  // after 120 seconds.
  bool finished() {
    return eventually([&] { return runner->scanFinished(); }, std::chrono::seconds(120));
  }

  // Members are destroyed in reverse order, so the runner, declared last, goes before the queue
  // and the settings client. The progress receiver exists before any test body starts a run, so it
  // hears the first posts too.
  platform::SerialQueue timers{"main"};
  std::shared_ptr<QAVGlobalSettingsClient> scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  Received progress{scanagent::kScanProgressNotification};
  std::shared_ptr<QMEScanRunner> runner;
};

TEST_F(ScanRunnerTest, ARunCountsReportsLogsAndLeavesItsRecord) {
  write("clean.txt", "nothing here");
  const auto marker = write("marked", "x" + std::string(enginefixture::kThreatMarker));
  const auto adware = write("adware", std::string(enginefixture::kPuaMarker));
  auto scan = scanOf("run-1", foundation::kScanObjectGroupTypeSystem);
  // Both receivers are made before the run, since a notice posted before a receiver listens would
  // be missed.
  Received completed{scanagent::kScheduledScanCompletedNotification};
  Received full{scanagent::kFullScanCompletedNotification};
  run(scan);
  ASSERT_TRUE(finished());

  const auto counters = runner->counters();
  EXPECT_EQ(counters.receiveCount, 3);
  // The total includes the adware: 2 threats, 1 of them a PUA. The log's summary splits them into
  // 2 - 1 = 1 threat and 1 PUA, while the stored record keeps the undivided 2.
  EXPECT_EQ(counters.totalThreats, 2);
  EXPECT_EQ(counters.totalPUAs, 1);
  EXPECT_EQ(counters.totalIssues, 0);
  for (const auto& file : {marker, adware}) {
    auto call = qmCall(kStoreThreatSelector, file.string());
    ASSERT_TRUE(call) << file;
    // The fourth argument of the store call carries the identifier of the scan that found the
    // threat.
    EXPECT_EQ(call->arguments.at(3), Value("run-1"));
  }

  const std::string log = read(*scan->scanLogPath());
  EXPECT_TRUE(logcapture::holds(log, " Scan 'Scan run-1' started\n")) << log;
  EXPECT_TRUE(logcapture::holds(log, " Files Scanned: 3, Threats Found: 1, PUAs found: 1, Issues found: 0\n")) << log;
  // The seconds are left open, but the prefix still demands that the run took less than a minute.
  EXPECT_TRUE(logcapture::holds(log, " Scan 'Scan run-1' ended - Scan time: 00:00:")) << log;

  const Value record = scans->objectForKey("run-1-results");
  ASSERT_TRUE(record.isDictionary());
  EXPECT_EQ(*record.find("filesscanned"), Value(3));
  EXPECT_EQ(*record.find("threatsfound"), Value(2));
  EXPECT_EQ(*record.find("lastlog"), Value(*scan->scanLogPath()));

  // The notices come through another channel than the runner's state, so they may arrive after the
  // run counts as finished.
  ASSERT_TRUE(eventually([&] { return !completed.all().empty() && !full.all().empty(); }));
  EXPECT_EQ(*completed.all().at(0).find("scanName"), Value("Scan run-1"));
  // A post that finds the receiver's datagram queue full goes over its stream
  // socket and may overtake earlier ones, so the finished one need not come last.
  EXPECT_TRUE(progress.waitFor([](const Value& info) {
    const Value* finished = info.find("Finished");
    return finished && finished->boolValue();
  }));
  const Value last = progress.all().back();
  EXPECT_FALSE(last.find("Scanning")->boolValue());
  EXPECT_EQ(*last.find("FilesScanned"), Value(3));
  EXPECT_EQ(*last.find("CurrentFile"), Value(""));
}

// Notices that must not end the scan come first, then the one that must. A single run serves for
// all of them, so it has to be still going when the last is sent.
TEST_F(ScanRunnerTest, OnlyAStopOfThisScanByRootOrItsOwnerEndsIt) {
  const auto big = write("big.img", "");
  // 16 GiB. The ull suffix makes the shift 64 bits wide; in a 32-bit int it would overflow.
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep: the run is still going
  auto scan = scanOf("stop-1", foundation::kScanObjectGroupTypeSystem);
  scan->setScanOwnerUID(::geteuid());  // an ordinary user's run stops its own scan
  Received aborted{scanagent::kScheduledScanAbortedNotification};
  run(scan);
  // Wait until the big file is the current one, so that the notices meet a scan at work and not
  // one still starting. The list is copied once, so the test for empty and the look at the last
  // entry concern the same state.
  ASSERT_TRUE(eventually([&] {
    const auto all = progress.all();
    return !all.empty() && all.back().find("CurrentFile")->stringValue() == big.string();
  }));
  auto& center = platform::DistributedNotificationCenter::shared();
  center.post(scanagent::kQMEScanStop, {}, Value(Dictionary{{"Identifier", Value("another-scan")}}));
  // Posting as another user takes root, so this part is left out for an ordinary user; the other
  // checks still run.
  if (::geteuid() == 0) {
    // The other user must reach the notification sockets below the root.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    testkit::StandInProcess other(NOTIFY_POSTER_PEER,
                                  {"--uid", "54321", scanagent::kQMEScanStop, "", "Identifier=stop-1"});
    EXPECT_TRUE(other.waitFor("posted"));
    // The log line proves that the notice arrived and was turned down. An unchanged scan alone
    // could also mean that it had not arrived yet.
    EXPECT_TRUE(eventually([&] {
      const auto lines = log.messages("DEBUG:");
      return std::find(lines.begin(), lines.end(), "Stop from another user ignored") != lines.end();
    }));
  }
  // A removal announced by somebody else than the configuration daemon.
  center.post(QAVGlobalSettingsDidChangeNotification, {},
              Value(Dictionary{{QAVGlobalSettingsKeyModified, Value("stop-1")},
                               {QAVGlobalSettingsModificationType, Value(QAVGlobalSettingsValueModified)}}));
  // For the other ignored notices the test has no sign to wait for, so it gives a wrong reaction a
  // second to show.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(runner->shouldShutdown());
  EXPECT_TRUE(aborted.all().empty());

  // The same notice as the other user's, now from this process, whose user was set as the scan's
  // owner.
  center.post(scanagent::kQMEScanStop, {}, Value(Dictionary{{"Identifier", Value("stop-1")}}));
  ASSERT_TRUE(finished());
  ASSERT_TRUE(eventually([&] { return !aborted.all().empty(); }));
  EXPECT_EQ(*aborted.all().at(0).find("scanName"), Value("Scan stop-1"));
  const std::string log = read(*scan->scanLogPath());
  EXPECT_TRUE(logcapture::holds(log, "\n\n")) << log;
  EXPECT_TRUE(logcapture::holds(log, " Scan aborted by user\n")) << log;
  const Value record = scans->objectForKey("stop-1-results");
  ASSERT_TRUE(record.isDictionary());
  EXPECT_TRUE(scan->aborted());
}

// A user's scan has its moves made with the owner's rights: a threat in a
// folder the owner may not change stays where it is, the move failed; one in
// the owner's own folder moves into the shared move folder, still the owner's.
TEST_F(ScanRunnerTest, AUsersScanMovesOnlyWhatItsOwnerMay) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's rights need root";
  constexpr uid_t kOwner = 54321;
  // The owner must reach the files below the root.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(documents / "locked");
  fs::create_directories(documents / "own");
  // Moving a file out of a folder takes write permission on the folder, not on the file. This
  // folder goes to the owner; "locked" stays with root, who created it, and so its file cannot be
  // moved with the owner's rights.
  ASSERT_EQ(::chown((documents / "own").c_str(), kOwner, kOwner), 0);
  const fs::path locked = documents / "locked" / "marked";
  const fs::path own = documents / "own" / "marked";
  std::ofstream(locked) << "x" << enginefixture::kThreatMarker;
  std::ofstream(own) << "y" << enginefixture::kThreatMarker;
  ASSERT_EQ(::chown(own.c_str(), kOwner, kOwner), 0);
  const fs::path moveFolder = root.makeDir("/Users/Shared/Moved");
  // Octal 1733: others may enter the folder and add files but not list it, and the sticky bit
  // keeps them from removing or renaming files that are not theirs.
  fs::permissions(moveFolder, static_cast<fs::perms>(01733));

  auto scan = scanOf("owner-1", foundation::kScanObjectGroupTypeUser, "scanThreatActionMove");
  scan->setScanOwnerUID(kOwner);
  // The options are set as a whole, so the move folder is added to a copy of the present ones; a
  // new dictionary would lose the PUA option and the action.
  Dictionary options = *scan->scanOptions();
  options.set(foundation::scanThreatMoveFolder, Value(moveFolder.string()));
  scan->setScanOptions(options);
  run(scan);
  ASSERT_TRUE(finished());

  EXPECT_TRUE(fs::exists(locked));
  const auto report = qmCall(kStoreThreatSelector, locked.string());
  ASSERT_TRUE(report);
  const platform::Array& actions = report->arguments.at(0).find(foundation::QUMThreatActions)->arrayValue();
  ASSERT_FALSE(actions.empty());
  // The actions are listed in order, so the last entry tells how the attempt ended.
  EXPECT_EQ(actions.back().int64Value(), foundation::kQUMEventThreatActionMoveFailed);
  EXPECT_FALSE(fs::exists(own));
  struct stat status {};
  ASSERT_EQ(::lstat((moveFolder / "marked").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kOwner);
  // The clean daemon was told whose rights the moves have.
  const auto request = cleanDaemon->waitForPrefix("request ");
  ASSERT_TRUE(request);
  EXPECT_TRUE(logcapture::holds(*request, " move ")) << *request;
  EXPECT_TRUE(logcapture::holds(*request, "\"uid\":" + std::to_string(kOwner))) << *request;
}

// Whether the process holds a descriptor of the file.
bool holdsOpen(pid_t pid, const fs::path& file) {
  // Errors go into this variable instead of being thrown: a process that is gone gives an empty
  // listing and so false, and a descriptor closed in the meantime gives an empty path that matches
  // nothing.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (fs::read_symlink(entry.path(), error) == file) return true;
  return false;
}

TEST_F(ScanRunnerTest, FilesInFlightWhenTheServiceRestartsAreSentAgainOnceAndCountedOnce) {
  std::vector<fs::path> files;
  for (const char* name : {"a.img", "b.img", "c.img"}) {
    files.push_back(write(name, ""));
    fs::resize_file(files.back(), 256ull << 20);  // sparse: each takes a while to sweep
  }
  auto scan = scanOf("restart-1");
  run(scan);
  // A descriptor held by the daemon shows that a file is really in its hands. Killed before that,
  // the daemon would leave nothing in flight to send again.
  ASSERT_TRUE(eventually([&] { return holdsOpen(scanDaemon->pid(), files[0]) || holdsOpen(scanDaemon->pid(), files[1]); }));
  scanDaemon->kill();
  scanDaemon.reset();
  startScanDaemon(false);
  ASSERT_TRUE(finished());

  EXPECT_EQ(runner->counters().receiveCount, 3);
  const auto retried = log.messages("scan retry");
  // Without this check the comparison below would also hold for an empty list, when nothing was
  // sent again.
  EXPECT_FALSE(retried.empty());
  // A set keeps equal lines once: if a.img were logged twice, two lines would shrink to one and
  // the sizes would differ.
  std::set<std::string> once(retried.begin(), retried.end());
  EXPECT_EQ(once.size(), retried.size()) << "a file sent again twice";
  EXPECT_EQ(*scans->objectForKey("restart-1-results").find("filesscanned"), Value(3));
}

TEST_F(ScanRunnerTest, RemovingTheStoredScanStopsItChangingItDoesNot) {
  const auto big = write("big.img", "");
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep: the run is still going
  const Value sender("com.quarix.component.gui");
  // The runner gets its scan object directly, so this stored entry is tied to the run by the
  // identifier alone. It must exist first to be changed and then removed.
  scans->setObject(Value(Dictionary{{"ScanOwner", Value(0)}}), "remove-1", sender);
  auto scan = scanOf("remove-1");
  run(scan);
  ASSERT_TRUE(eventually([&] {
    const auto all = progress.all();
    return !all.empty() && all.back().find("CurrentFile")->stringValue() == big.string();
  }));
  policydtest::ChangeLog changes;
  scans->setObject(Value(Dictionary{{"ScanOwner", Value(1)}}), "remove-1", sender);
  // Once the change has been announced, a runner still going says something; checked earlier, it
  // might just not have been told.
  changes.waitForKey("remove-1");
  EXPECT_FALSE(runner->shouldShutdown());
  scans->removeObjectForKey("remove-1", sender);
  ASSERT_TRUE(finished());
  EXPECT_TRUE(scan->aborted());
}

// All local volumes, here one folder as the only volume.
class OneVolume : public scanagent::LocalVolumes {
 public:
  // A count of 0 stands for a volume that does not know how many files it has.
  OneVolume(std::string path, std::uint64_t count) : path_(std::move(path)), count_(count) {}
  std::vector<scanagent::LocalVolume> mountedLocalVolumes() override { return {{path_, count_}}; }

 private:
  std::string path_;
  std::uint64_t count_;
};

TEST_F(ScanRunnerTest, AllLocalVolumesTakeTheirCountsUnlessExclusionsOrAnUnknownCountAskForTheWalk) {
  for (const char* name : {"a.txt", "b.txt", "c.log"}) write(name, "clean");
  struct Case {
    std::uint64_t volumeCount;
    std::vector<std::string> exclusions;
    std::uint64_t total;
  } const cases[] = {
      {7, {}, 7},         // the volume's own count
      {7, {"*.log"}, 2},  // counted again, without what is excluded
      {0, {}, 3},         // no count of its own: scanned and counted all the same
  };
  for (const Case& c : cases) {
    // Gives "volumes-7-0", "volumes-7-1" and "volumes-0-0", so no case meets the record of
    // another.
    auto scan = scanOf("volumes-" + std::to_string(c.volumeCount) + "-" + std::to_string(c.exclusions.size()));
    scan->setAllLocalVolumes(true);
    foundation::ScanItems exclusions;
    for (const auto& path : c.exclusions) exclusions.push_back(foundation::ScanItem::make(path));
    scan->setScanExclusions(exclusions);
    // Built here and not through run, because these runs need their own volumes.
    QMEScanRunner::Options options;
    options.timers = &timers.loop();
    options.scannerHelper = quickHelper();
    options.reportHelper = quickHelper();
    options.scansSettings = scans;
    options.volumes = std::make_shared<OneVolume>(documents.string(), c.volumeCount);
    runner = QMEScanRunner::start(scan, std::move(options));
    ASSERT_TRUE(finished());
    // The counting walk is not waited for.
    EXPECT_TRUE(eventually([&] { return runner->totalFilesToScan() == c.total; })) << c.volumeCount;
    // The files really scanned, whatever total was announced: in the first case the volume claims
    // 7 and 3 are received.
    EXPECT_EQ(runner->counters().receiveCount, c.exclusions.empty() ? 3 : 2) << c.volumeCount;
    runner.reset();
  }
}

TEST_F(ScanRunnerTest, WhileTheCleanDaemonHoldsItsAnswerProgressKeepsComingAndTheRunWaits) {
  // Set before the run starts, so that the deletion cannot be answered before the test looks.
  ASSERT_TRUE(cleanDaemon->tell("delete perform hold"));
  const auto marker = write("marked", "x" + std::string(enginefixture::kThreatMarker));
  auto scan = scanOf("clean-1", foundation::kScanObjectGroupTypeUser, "scanThreatActionDelete");
  run(scan);
  const auto request = cleanDaemon->waitForPrefix("held ");
  ASSERT_TRUE(request);
  const std::size_t before = progress.all().size();
  // Eight more posts after the request was held show that progress does not depend on the clean
  // daemon's answer.
  ASSERT_TRUE(eventually([&] { return progress.all().size() >= before + 8; }));
  EXPECT_FALSE(runner->scanFinished());
  EXPECT_TRUE(fs::exists(marker));

  // The text after the five characters of "held " names the request to let go.
  ASSERT_TRUE(cleanDaemon->tell("release " + request->substr(5)));
  ASSERT_TRUE(finished());
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(qmCall(kStoreThreatSelector, marker.string()));
}

// Threat data past their expiry date: every clean file says so.
class ExpiredDataRunnerTest : public ScanRunnerTest {
 protected:
  // Replaces the base's set-up instead of extending it: the expired test set must be in place
  // before the scan daemon starts.
  void SetUp() override {
    installEngine(false);
    enginefixture::installTestSet(root, [](vdl::CompileOptions& options) { options.expires = vdl::Date{2020, 1, 1}; });
    startServices(false);
    startScanDaemon(false);
  }
};

TEST_F(ExpiredDataRunnerTest, OutdatedThreatDataAreNotedInTheLogAndReportNothing) {
  write("clean.txt", "nothing here");
  auto scan = scanOf("expired-1");
  run(scan);
  ASSERT_TRUE(finished());
  EXPECT_TRUE(runner->outdatedVirusData());
  // Expired data set their own flag and a log line, but do not count as an issue of the scan.
  EXPECT_EQ(runner->counters().totalIssues, 0);
  const std::string text = read(*scan->scanLogPath());
  EXPECT_TRUE(logcapture::holds(text, " Virus data are out of date.\n")) << text;
  // The clean client answers such a result with no path: the report is refused.
  EXPECT_TRUE(eventually([&] {
    const auto lines = log.messages("ods qm");
    return std::find(lines.begin(), lines.end(), "can't generate threat report with empty file path") != lines.end();
  }));
}

}  // namespace
