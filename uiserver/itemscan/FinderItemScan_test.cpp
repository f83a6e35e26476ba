/*
 * Drives the scan document without an agent or real waiting. Document joins a FinderItemScan to a
 * manual clock, test services for the user interface and partners that record what they are asked
 * to do. Tests hand messages straight to progress() and move the clock to let the watchdogs run
 * out. Common roots, the pasteboard service and the service manager client are tested on their
 * own, without that fixture, apart from the headings.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/runloop/ManualClock.h"
#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/itemscan/CommonRoot.h"
#include "uiserver/itemscan/FinderItemScan.h"
#include "uiserver/itemscan/FinderItemScanService.h"
#include "uiserver/itemscan/QMEServiceManagerClient.h"

namespace {

using platform::Dictionary;
using platform::Notification;
using platform::Value;
using uiserver::FinderItemScan;

// The order of the members matters: the loop needs the clock, the application needs the loop and
// the services, and scan comes last so that it is destroyed first, while all it refers to still
// exists. The partners capture this, so a Document must stay where it was made.
struct Document {
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  uitest::TestServices services;
  platform::ui::Application application{loop, services.services()};
  std::vector<std::string> launched;
  std::vector<std::string> removed;
  std::vector<std::pair<std::string, Value>> posted;
  bool launchSucceeds = true;
  std::unique_ptr<FinderItemScan> scan;

  // With stored false the window is not shown, which lets a test change launchSucceeds first and
  // then call showWindows itself.
  explicit Document(std::vector<std::string> paths = {"/home/u/a"}, bool stored = true) {
    // The last three partners are left empty, so the log button falls back to isOwnRegularFile,
    // which the log test relies on.
    scan = std::make_unique<FinderItemScan>(
        application, uiserver::FinderItemScanPartners{
                         [this](const std::string& id) {
                           launched.push_back(id);
                           return launchSucceeds;
                         },
                         [this](const std::string& id) { removed.push_back(id); },
                         [this](const std::string& name, const Value& info) { posted.emplace_back(name, info); },
                         {}, {}, {}});
    scan->addScanItems(paths);
    if (stored) scan->showWindows(true);
  }
  // Fills in this scan's identifier unless the test gives one, and names this user as the poster,
  // so that a plain message is accepted.
  Notification progress(Dictionary info, std::optional<std::uint32_t> uid = ::getuid()) {
    if (!info.find("ScanId")) info.set("ScanId", Value(scan->identifier()));
    Notification n;
    n.name = "com.quarix.scan.progress";
    n.userInfo = Value(std::move(info));
    n.posterUid = uid;
    return n;
  }
  void post(Dictionary info) { scan->progress(progress(std::move(info))); }
  void advance(std::chrono::milliseconds step) {
    clock->advance(step);
    // Timers and posted work run only inside the loop; moving the clock alone would set nothing
    // off.
    loop.runFor(std::chrono::milliseconds(5));
  }
  // An empty string means that no sheet is attached.
  std::string sheet() {
    auto pending = scan->window()->attachedSheet();
    return pending ? pending->alert().messageText : "";
  }
};

TEST(FinderItemScan, ProgressLines) {
  struct Case {
    Dictionary info;
    std::string line;
    bool barDeterminate;
  };
  // Covers counting and scanning, each running and waiting. Only scanning after the count makes
  // the bar determinate.
  const std::vector<Case> cases = {
      {{{"Counting", Value(true)}, {"FilesTotal", Value(1234)}}, "Waiting - Counting: 1,234", false},
      {{{"Counting", Value(true)}, {"Scanning", Value(true)}, {"FilesTotal", Value(12)}}, "Counting: 12", false},
      {{{"FilesTotal", Value(10)}, {"FilesScanned", Value(4)}}, "Waiting - Files remaining: 6", false},
      {{{"Scanning", Value(true)}, {"FilesTotal", Value(1000000)}, {"FilesScanned", Value(1)}},
       "Files remaining: 999,999", true},
      // More scanned than counted: nothing remains and the bar ends at the scanned count.
      {{{"Scanning", Value(true)}, {"FilesTotal", Value(3)}, {"FilesScanned", Value(5)}}, "Files remaining: 0", true},
  };
  for (const auto& c : cases) {
    // Each case needs a new document, because the bar does not go back to indeterminate once a
    // message has made it measure.
    Document d;
    d.post(c.info);
    EXPECT_EQ(d.scan->fileProgress().stringValue(), c.line);
    EXPECT_FALSE(d.scan->fileProgress().isHidden());
    EXPECT_TRUE(d.scan->scanLastRunDate().isHidden());
    EXPECT_EQ(d.scan->scanProgress().isIndeterminate(), !c.barDeterminate);
    EXPECT_EQ(d.scan->scanNowButton().title(), "Stop Scan");
  }
  Document d;
  d.post({{"Scanning", Value(true)}, {"FilesTotal", Value(3)}, {"FilesScanned", Value(5)}});
  // The larger of 3 and 5 becomes the maximum, so the bar stands at its end.
  EXPECT_EQ(d.scan->scanProgress().maxValue(), 5);
  EXPECT_EQ(d.scan->scanProgress().doubleValue(), 5);
}

TEST(FinderItemScan, ResultsAndTheEnd) {
  struct Case {
    int threats, issues;
    std::string threatLine, issueLine;
  };
  // Zero, one and several, since each picks a different wording; zero issues hide the line
  // altogether.
  for (const Case& c : std::vector<Case>{{0, 0, "No files with detections", ""},
                                         {1, 1, "1 file with a detection", "1 issue found"},
                                         {3, 2, "3 files with detections", "2 issues found"}}) {
    Document d;
    d.post({{"ThreatsFound", Value(c.threats)}, {"IssuesFound", Value(c.issues)}, {"Scanning", Value(true)}});
    EXPECT_EQ(d.scan->threatsFound().stringValue(), c.threatLine);
    // Detections are set as attributed text to make them bold, while the line for none is a plain
    // string.
    EXPECT_EQ(d.scan->threatsFound().isAttributed(), c.threats != 0);
    EXPECT_EQ(d.scan->openQMButton().isHidden(), c.threats == 0);
    EXPECT_EQ(d.scan->issuesFound().isHidden(), c.issues == 0);
    // With no issues the label is hidden and its text is never set, so there is nothing to
    // compare.
    if (c.issues) {
      EXPECT_EQ(d.scan->issuesFound().stringValue(), c.issueLine);
    }
  }
  for (const bool aborted : {false, true}) {
    Document d;
    d.post({{"Finished", Value(true)}, {"Aborted", Value(aborted)}});
    EXPECT_FALSE(d.scan->isWatchdogRunning());
    EXPECT_TRUE(d.scan->fileProgress().isHidden());
    EXPECT_TRUE(d.scan->scanNowButton().isHidden());
    EXPECT_FALSE(d.scan->scanLastRunDate().isHidden());
    // Only the start is compared, as the rest is the current date and time.
    EXPECT_EQ(d.scan->scanLastRunDate().stringValue().rfind(aborted ? "Scan aborted" : "Last scanned: ", 0), 0u);
    // A finished scan closes at once, taking its records along.
    d.scan->window()->userClose();
    EXPECT_TRUE(d.scan->isClosed());
    EXPECT_EQ(d.removed, std::vector<std::string>{d.scan->identifier()});
  }
}

TEST(FinderItemScan, OnlyItsOwnProgressFromTrustedPosters) {
  Document d;
  // Three messages, each turned away for one reason: another scan's identifier, another user as
  // poster, and no known poster.
  d.scan->progress(d.progress({{"ScanId", Value("another")}, {"Counting", Value(true)}}));
  d.scan->progress(d.progress({{"Counting", Value(true)}}, ::getuid() + 1000));
  d.scan->progress(d.progress({{"Counting", Value(true)}}, std::nullopt));
  EXPECT_EQ(d.scan->fileProgress().stringValue(), "");
  // Ignored messages re-arm nothing: the start-up watchdog still runs out.
  d.advance(std::chrono::seconds(29));
  EXPECT_EQ(d.sheet(), "");
  // Together with the 29 seconds before, this reaches the 30 of kStartTimeout.
  d.advance(std::chrono::seconds(1));
  EXPECT_EQ(d.sheet(), "Scan cannot be completed");
}

TEST(FinderItemScan, LongFileRuleInQuarterSeconds) {
  Document d;
  // Sends one scanning message and answers what the label then shows, with "-" for a hidden label.
  const auto scanning = [&](const std::string& file) {
    d.post({{"Scanning", Value(true)}, {"CurrentFile", Value(file)}, {"FilesTotal", Value(9)}});
    return d.scan->longFileName().isHidden() ? std::string("-") : d.scan->longFileName().stringValue();
  };
  // A first sighting is only remembered; it takes the second message to show the name.
  EXPECT_EQ(scanning("/x/big.iso"), "-");
  d.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(scanning("/x/big.iso"), "big.iso");
  d.advance(std::chrono::milliseconds(250));
  // A different name inside the window hides the label and opens a new window.
  EXPECT_EQ(scanning("/x/other"), "-");
  d.advance(std::chrono::milliseconds(250));
  EXPECT_EQ(scanning("/x/other"), "other");
  // Past the window the file starts a new one, keeping what is shown.
  d.advance(std::chrono::seconds(3));
  // The window opened for "other" at 500 ms ended at 3500 ms. This message comes at 3750 ms, so
  // "third" is only remembered and the label is not touched.
  EXPECT_EQ(scanning("/x/third"), "other");
}

TEST(FinderItemScan, WatchdogsAndSheets) {
  {
    Document d;
    d.post({{"Scanning", Value(true)}});
    // Just short of the 5 seconds allowed. Two such waits make 9.8 seconds, so no sheet afterwards
    // shows that the message between them started the time anew.
    d.advance(std::chrono::milliseconds(4900));
    d.post({{"Scanning", Value(true)}});
    d.advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(d.sheet(), "");
    // Now 5.1 seconds have passed since the last message.
    d.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(d.sheet(), "Scan cannot be completed");
    d.scan->window()->attachedSheet()->clickButton("Stop");
    // The close is posted to the loop, not done inside the sheet's handler, so the loop must run
    // once before the window is gone.
    d.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(d.scan->isClosed());
    ASSERT_EQ(d.posted.size(), 1u);
    EXPECT_EQ(d.posted[0].first, "com.quarix.scanagent.stopscan");
    EXPECT_EQ(d.posted[0].second.find("Identifier")->stringValue(), d.scan->identifier());
    EXPECT_EQ(d.removed, std::vector<std::string>{d.scan->identifier()});
  }
  {
    // Closing a running scan asks; Continue keeps it, and the next message re-arms the watchdog.
    Document d;
    d.post({{"Scanning", Value(true)}});
    d.scan->window()->userClose();
    EXPECT_EQ(d.sheet(), "Finder item scan still running");
    // The question suspends the watchdog, so the user may take any time to answer.
    EXPECT_FALSE(d.scan->isWatchdogRunning());
    d.scan->window()->attachedSheet()->clickButton("Continue");
    EXPECT_FALSE(d.scan->isClosed());
    EXPECT_TRUE(d.posted.empty());
    d.post({{"Scanning", Value(true)}});
    EXPECT_TRUE(d.scan->isWatchdogRunning());
    d.scan->window()->userClose();
    d.scan->window()->attachedSheet()->clickButton("Stop");
    d.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(d.scan->isClosed());
    // The single request comes from "Stop"; closing and "Continue" sent none.
    EXPECT_EQ(d.posted.size(), 1u);
  }
}

TEST(FinderItemScan, ARecordNotStoredOrALaunchThatFailedFailsAtOnce) {
  Document notStored({"/a"}, false);
  notStored.scan->showWindows(false);
  // Without a stored record the agent would have nothing to run, so the launch is not even tried.
  EXPECT_TRUE(notStored.launched.empty());
  EXPECT_EQ(notStored.sheet(), "Scan cannot be completed");
  // Here false only delays showing the window, so that the launch can be made to fail; showWindows
  // is then told that the record is stored.
  Document failed({"/a"}, false);
  failed.launchSucceeds = false;
  failed.scan->showWindows(true);
  EXPECT_EQ(failed.launched.size(), 1u);
  // The clock has not moved: the sheet comes from the failed launch, not from a timeout.
  EXPECT_EQ(failed.sheet(), "Scan cannot be completed");
}

TEST(FinderItemScan, ScanLogOnlyAnOwnRegularFile) {
  testkit::TempDir dir;
  const auto own = dir.path() / "scan.log";
  std::ofstream(own) << "log";
  const auto link = dir.path() / "link.log";
  std::filesystem::create_symlink(own, link);
  const auto fifo = dir.path() / "fifo";
  // A pipe exists and belongs to this user, so only the check for a regular file can turn it down.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::pair<std::string, bool>> cases = {
      {own.string(), true}, {link.string(), false}, {fifo.string(), false}, {"/nonexistent/x.log", false}};
  // Giving a file to another owner takes root's rights, so this case is added only when the test
  // has them.
  if (::geteuid() == 0) {
    const auto foreign = dir.path() / "foreign.log";
    std::ofstream(foreign) << "log";
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    cases.emplace_back(foreign.string(), false);
  }
  for (const auto& [path, opened] : cases) {
    Document d;
    // The path takes the usual way, in by a progress message and out by the button, so the test
    // also covers how it is stored.
    d.post({{"Scanning", Value(true)}, {"ScanLog", Value(path)}});
    d.scan->logButton().click();
    EXPECT_EQ(d.services.workspace->openedFiles.size(), opened ? 1u : 0u) << path;
  }
}

TEST(FinderItemScan, HeadingAndCommonRoots) {
  // Components are compared whole: "b c" is not "b", so the first case shares only "/a". In the
  // last one, "/a/b/../c" becomes "/a/c" before comparing, and the trailing slash of "/a/c/d/" is
  // dropped.
  const std::vector<std::pair<std::vector<std::string>, std::string>> roots = {
      {{"/a/b", "/a/b c", "/a/b/c"}, "/a"},
      {{"/Users/a/x", "/Users/a/y/z", "/Users/a/w"}, "/Users/a"},
      {{"/home/u/file"}, "/home/u/file"},
      {{"/etc", "/home"}, "/"},
      {{"/"}, "/"},
      {{}, ""},
      {{"/a/b/../c", "/a/c/d/"}, "/a/c"},
  };
  for (const auto& [paths, root] : roots) EXPECT_EQ(uiserver::commonRootOfPaths(paths), root);
  // One item is named by its full path, several by their number and common folder.
  EXPECT_EQ(Document({"/home/u/file"}).scan->scopeForScan(), "Scan /home/u/file");
  EXPECT_EQ(Document({"/Users/a/x", "/Users/a/y", "/Users/a/z"}).scan->scopeForScan(), "Scan 3 items in /Users/a");
}

TEST(FinderItemScanService, PasteboardKinds) {
  std::vector<std::vector<std::string>> scanned;
  uiserver::FinderItemScanService service([&](const std::vector<std::string>& paths) { scanned.push_back(paths); });
  // An address and an unknown kind both answer 0 and must not reach the callback.
  EXPECT_EQ(service.scanFiles(Value(Dictionary{{"NSURLPboardType", Value("file:///home/u")}})), 0);
  EXPECT_EQ(service.scanFiles(Value(Dictionary{{"NSStringPboardType", Value("/home/u")}})), 0);
  EXPECT_TRUE(scanned.empty());
  EXPECT_EQ(service.scanFiles(Value(Dictionary{
                {"NSFilenamesPboardType", Value(platform::Array{Value("/a"), Value("/b")})}})),
            2);
  // The callback runs once with the whole selection, not once for each path.
  EXPECT_EQ(scanned, (std::vector<std::vector<std::string>>{{"/a", "/b"}}));
}

TEST(QMEServiceManagerClient, RetriesWithoutRaisingTheTimeOuts) {
  testkit::SandboxRoot root;
  // Made before the intervals are read, so a change by its constructor to these process-wide
  // values would show.
  uiserver::QMEServiceManagerClient client;
  // Every other client of the process keeps waiting at most 10 s.
  EXPECT_EQ(gTimeoutInterval.load(), 10.0);
  EXPECT_EQ(gReplyTimeoutInterval.load(), 10.0);
  EXPECT_TRUE(client.retryAfterException());
  // No service manager: the launch reports its failure.
  EXPECT_FALSE(client.launchScanWithIdentifier("scan-1"));
}

}  // namespace
