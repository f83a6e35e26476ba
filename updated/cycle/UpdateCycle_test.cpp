// The update cycle on the whole daemon: the product's QuarixRefresh in a
// sandbox beside the real configuration daemon, a mirror served over HTTP
// (or a vendor warehouse through the real update engine), the real install
// launcher and a scripted deployer in the package.

#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <thread>

#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/policyd/PolicydTestSupport.h"
#include "configd/settings/ProductIdentifiers.h"
#include "installer/deployer/FixtureBundle.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "testing/httpserver/HttpServerProcess.h"
#include "testing/manifestbuilder/ManifestBuilder.h"
#include "testing/mirrorbuilder/MirrorBuilder.h"
#include "testing/standin/StandInProcess.h"
#include "testing/warehousebuilder/CustomerFile.h"
#include "testing/warehousebuilder/WarehouseBuilder.h"
#include "testing/testkit/Eventually.h"
#include "testing/volumehelper/VolumeHelpers.h"
#include "updatetools/handoff/Handoff.h"
#include "updated/cycle/Launcher.h"
#include "updated/cycle/ProductDescription.h"
#include "updated/daemon/StatusServer.h"
#include "updated/testcycle/RefreshProcess.h"
#include "updated/vendor/AutoUpdateUtility.h"
#include "updated/vendor/QMEQULDownloader.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fp = frprotocol;
using platform::Dictionary;
using platform::Value;
using refreshtest::command;
using refreshtest::currentStatus;
using refreshtest::waitForState;
namespace wb = warehousebuilder;

constexpr const char* kProduct = "{1A1B1C1D-2222-4333-8444-555555555555}";
constexpr const char* kCatalog = "qau.cid";
constexpr const char* kPackage = "QuarixSetup.app";

// Keys that are not passed keep their values, so a test can change the address alone and leave the
// server type from SetUp.
void setPreferences(const Dictionary& d) {
  QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
  for (const auto& [key, value] : d) update.setObject(value, key, Value("test"));
  update.stringForKey("PrimaryServerURL");  // answered after every change before it
}

// The states of a job under way, on either road.
bool runningState(std::int32_t state) {
  // Any state not listed here counts as terminal for updateNow and watchedUpdate, so a new
  // intermediate state missing from the list would end their waits too early.
  return state == fp::kFRStateChecking || state == fp::kFRStateDownloading || state == fp::kFRStateInstalling ||
         state == fp::kFRStatePreparingVendorDownload || state == fp::kFRStateVendorDownloading;
}

std::string statusFilePath() { return platform::systemPath(handoff::kStatusFilePlace); }

// Each test publishes a package, starts the refresh daemon and then asks for an update. The order
// matters: the product description and trust files must exist before startRefresh, because the
// daemon reads the description once at its start.
class UpdateCycleTest : public policydtest::PolicydTest {
 protected:
  UpdateCycleTest() {
    refreshtest::installRefreshBundle();
    platform::plist::write(platform::systemPath(refresh::cycle::kProductDescriptionFile),
                           Value(Dictionary{{"GUIDs", Value(platform::Array{Value(kProduct)})},
                                            {"Updater", Value("QuarixRefresh")},
                                            {"Package", Value(kPackage)},
                                            {"URL", Value("https://update.quarix.invalid/")},
                                            {"URL2", Value("https://update2.quarix.invalid/")},
                                            {"CID", Value("CID")},
                                            {"Catalog", Value(kCatalog)},
                                            {"Server", Value("server.plist")}}),
                           platform::plist::Format::Xml);
    manifestbuilder::writeTrust(platform::systemPath(refresh::cycle::kInstallFolder));
  }
  void SetUp() override {
    // The configuration daemon must be running before setPreferences can get its answer.
    startDaemon();
    setPreferences({{"PrimaryServerType", Value(1)},
                    {"PrimaryServerURL", Value("http://127.0.0.1:" + std::to_string(http_.port()) + "/")}});
  }
  void TearDown() override {
    // The refresh daemon goes first, so that it does not outlive the configuration daemon it works
    // with.
    refresh_.reset();
    stopDaemon();
  }

  // The server's installation directory: a package whose deployer follows
  // the script (each line once more so that every publication differs),
  // its signed manifest and the catalogue.
  void publish(std::vector<std::string> script) { publishIn(served_.path(), std::move(script)); }
  void publishIn(const fs::path& serverRoot, std::vector<std::string> script) {
    const fs::path cid = serverRoot / "CID";
    signedPackage(cid, std::move(script));
    // Written last because it describes the folder's contents, the manifest included.
    ASSERT_TRUE(mirrorbuilder::write(cid / kCatalog, mirrorbuilder::describeFolder(cid, kProduct, kCatalog)));
  }
  // The package and its signed manifest in `folder`.
  void signedPackage(const fs::path& folder, std::vector<std::string> script) {
    // Publishing again replaces the whole folder, so no file of an earlier package remains to be
    // signed or listed.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The record line goes in front of the script and names a new file each time: publication 0
    // writes deployer-0.txt, publication 1 writes deployer-1.txt.
    script.insert(script.begin(), "record " + recordPath(publications_++).string());
    deployertest::FixtureOptions options;
    options.stageRunner = QUARIX_STAGERUNNER_STANDIN_PATH;
    options.scriptLines = script;
    options.extraFiles[deployertest::kLinkPlace] = "";  // a mirror carries files only
    // The bundle is built here and copied out before the function returns, when the scratch folder
    // is removed.
    const testkit::TempDir scratch("quarix-cycle-package");
    const fs::path bundle = deployertest::makeFixtureBundle(scratch.path(), kPackage, options);
    // Links are copied as links; without the option the copy would follow them.
    fs::copy(bundle, folder / kPackage, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    // Signing comes after the copy, so the manifest covers the files as they will be served.
    ASSERT_TRUE(manifestbuilder::writeManifest(folder));
  }
  fs::path recordPath(int publication) const {
    return root.path() / ("deployer-" + std::to_string(publication) + ".txt");
  }
  // The record file is named in the script itself, so its presence shows that the deployer of that
  // very publication was run.
  bool deployed(int publication) const { return fs::exists(recordPath(publication)); }

  // Called a second time after refresh_.reset() it stands for a daemon restart in the same
  // sandbox.
  void startRefresh() {
    refresh_ = std::make_unique<refreshtest::RefreshProcess>(refreshtest::RefreshProcess::productPath());
    ASSERT_TRUE(refresh_->waitServing());
  }
  // An update asked for on the ordinary socket, then its terminal state:
  // the first one after a state of the running job, or one that differs
  // from the state before.
  fp::FRStatusRecord updateNow() {
    // Taken before the command, as the baseline for a job too quick to be seen running.
    const auto before = currentStatus();
    EXPECT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
    fp::FRStatusRecord last{};
    bool running = false;
    testkit::eventually(
        [&] {
          const auto now = currentStatus();
          if (!now) return false;
          // Kept even while the job runs, so that after a timeout the caller's check shows the
          // last state reached.
          last = *now;
          const bool terminal = !runningState(now->state);
          running = running || !terminal;
          // A terminal state alone could be left over from the previous job. If polling misses all
          // running states, a change such as updated to up to date still counts as the end; with
          // no earlier status the first terminal state is taken.
          return terminal && (running || !before || fp::frStatusDiffers(*before, *now));
        },
        120s);
    return last;
  }
  // Empty when the file cannot be read, is no dictionary or lacks the key, so a comparison with a
  // state then fails instead of passing by chance.
  std::optional<std::int32_t> lastState() {
    const auto v = platform::plist::read(platform::systemPath(refresh::kStatusFile));
    if (!v || !v->isDictionary() || !v->find("LastState")) return std::nullopt;
    return static_cast<std::int32_t>(v->find("LastState")->int64Value());
  }

  // Declared before http_, whose arguments use this path: members are built in this order and
  // destroyed in reverse, so the folder outlives its server.
  testkit::TempDir served_{"quarix-cycle-server"};
  httpserver::HttpServerProcess http_{{"--root", served_.path().string()}};
  std::unique_ptr<refreshtest::RefreshProcess> refresh_;
  int publications_ = 0;
};

TEST_F(UpdateCycleTest, AMirrorPackageIsVerifiedInstalledAndRecordedThenFoundUpToDate) {
  publish({"exit 0"});
  startRefresh();
  const auto done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateUpdated) << frCause(done) << syslog();
  EXPECT_TRUE(deployed(0));
  // Once the outcome has been read, no later start may find a launcher to resume.
  EXPECT_FALSE(fs::exists(statusFilePath()));
  const auto prefs = platform::plist::read(preferences("com.quarix.qau"));
  ASSERT_TRUE(prefs && prefs->isDictionary());
  const Value* last = prefs->find("LastUpdated");
  ASSERT_TRUE(last && last->isString());
  // Only the form of the text is checked, since the time itself differs from run to run.
  EXPECT_NE(last->stringValue().find(" at "), std::string::npos) << last->stringValue();

  // Nothing was published in between, so the second job must recognise the same package.
  const auto again = updateNow();
  EXPECT_EQ(again.state, fp::kFRStateUpToDate) << frCause(again) << syslog();
}

TEST_F(UpdateCycleTest, APrimaryServerThatFailsIsFollowedByTheSecondaryFileServerThroughTheMountHelpers) {
  // The mount helpers are scripted, so the share's files are laid directly at the place the script
  // will name as the mount point.
  const fs::path share = platform::systemPath("/Volumes/share");
  publishIn(share, {"exit 0"});
  volumehelper::layDownHelpers();
  // The token must not be 0: the cycle's unmount skips a mount whose token is 0, and the detach
  // line checked below would be missing.
  volumehelper::writeScript("token 9\nmount-point /Volumes/share\nfolder /Volumes/share\n");
  // The primary keeps type 1 from SetUp and points to a port where no server is expected, so that
  // it fails quickly and the secondary gets its turn.
  setPreferences({{"PrimaryServerURL", Value("http://127.0.0.1:1/")},
                  {"SecondaryServer", Value(true)},
                  {"SecondaryServerType", Value(2)},
                  {"SecondaryServerURL", Value("smb://files.test/share")}});
  startRefresh();
  // The primary attempt's terminal state may come first: the secondary's follows.
  updateNow();
  ASSERT_TRUE(waitForState(fp::kFRStateUpdated, 120s));
  // The record names the server of the last attempt, which proves that the update did not come
  // from the primary.
  EXPECT_EQ(currentStatus()->server.type, fp::kFRSecondaryFileServer);
  EXPECT_TRUE(deployed(0));
  const std::string log = volumehelper::readLog();
  // A match at position 0 means that attaching is the very first thing logged.
  EXPECT_EQ(log.rfind("attach smb://files.test/share", 0), 0u) << log;
  // The detach must carry the mount point and the token 9 that the attach returned.
  EXPECT_NE(log.find("\ndetach " + share.string() + "|9|"), std::string::npos) << log;
}

TEST_F(UpdateCycleTest, ADeployerThatFailsIsAnInstallationErrorAndTheNextCycleInstallsAgain) {
  // The deployer itself reports failure, after download and verification have passed.
  publish({"exit 3"});
  startRefresh();
  auto done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateUpdateError);
  // Cause 0 separates a deployer's failure from a refused package, which gives 1, and from a
  // launcher that vanished, which gives 3.
  EXPECT_EQ(frCause(done), 0);
  // Nothing changed on the server: the folder that failed is installed again.
  done = updateNow();
  // Up to date here would mean that the failed package had been taken for an installed one.
  EXPECT_EQ(done.state, fp::kFRStateUpdateError);
  EXPECT_EQ(frCause(done), 0);
}

TEST_F(UpdateCycleTest, AFailedVerificationInstallsNothingAndTheNextCycleInstallsOnceTheTrustIsBack) {
  publish({"exit 0"});
  const fs::path crl = fs::path(platform::systemPath(refresh::cycle::kInstallFolder)) / "qx.crl";
  // Moved aside, not deleted, so that the same file can be put back for the second half.
  fs::rename(crl, root.path() / "qx.crl.away");
  startRefresh();
  auto done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateUpdateError);
  // Together with the missing deployer record this places the failure in the verification, before
  // anything was run.
  EXPECT_EQ(frCause(done), 1);
  EXPECT_FALSE(deployed(0));
  fs::rename(root.path() / "qx.crl.away", crl);
  // The same publication is offered again: a refused package must not be remembered as installed.
  done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateUpdated);
  EXPECT_TRUE(deployed(0));
}

TEST_F(UpdateCycleTest, AnUnsignedFileInThePackageIsRefused) {
  publish({"exit 0"});
  // Added after signing, and listed in the catalogue so that the mirror brings it.
  const fs::path cid = served_.path() / "CID";
  // The manifest was written inside publish and is not renewed, so this file remains outside it.
  std::ofstream(cid / kPackage / "Contents/unsigned.txt") << "not in the manifest";
  // Without the new catalogue the extra file would not be fetched, and the verification would have
  // nothing to refuse.
  ASSERT_TRUE(mirrorbuilder::write(cid / kCatalog, mirrorbuilder::describeFolder(cid, kProduct, kCatalog)));
  startRefresh();
  const auto done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateUpdateError);
  EXPECT_EQ(frCause(done), 1);
  EXPECT_FALSE(deployed(0));
}

TEST_F(UpdateCycleTest, ACancelWhileTheLauncherRunsStopsTheWaitAndTheLauncherGoesOnToBeReaped) {
  // The pause keeps the launcher alive long enough for the cancel to arrive while it runs.
  publish({"pause 1500", "exit 0"});
  startRefresh();
  ASSERT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateInstalling, 120s));
  std::optional<refresh::cycle::LauncherStatus> running;
  // The installing state can be reported before the launcher has written its record, and the
  // process id is needed below.
  ASSERT_TRUE(testkit::eventually([&] {
    running = refresh::cycle::readLauncherStatus(statusFilePath());
    return running && running->word == handoff::kRunning;
  }, 30s));
  EXPECT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRCancelUpdate), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateCancelled, 60s));
  // The launcher ends on its own; the daemon reaps it (no zombie is left in
  // the process table) and drops the status file nobody will read.
  const fs::path process = "/proc/" + std::to_string(running->pid);
  // Both conditions are awaited together because the reaping happens on a thread of its own, some
  // time after the cancelled state is served.
  EXPECT_TRUE(testkit::eventually([&] { return !fs::exists(process) && !fs::exists(statusFilePath()); }, 60s))
      << "launcher " << running->pid << (fs::exists(process) ? " not reaped" : " reaped, its status file kept");
  // The cancel ends the daemon's wait, not the installation, so the deployer has still been run.
  EXPECT_TRUE(deployed(0));
}

TEST_F(UpdateCycleTest, AStopDuringTheInstallationIsResumedByTheNextStartWithoutASecondInstallation) {
  // The pause has to outlast the stop and the new start: if the launcher had already written 0 by
  // then, watchInstallation would report up to date and the wait for updated would fail.
  publish({"pause 2500", "exit 0"});
  startRefresh();
  ASSERT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateInstalling, 120s));
  // Stopping any earlier would leave the next daemon without a status file to resume from.
  ASSERT_TRUE(testkit::eventually([] { return fs::exists(statusFilePath()); }, 30s));
  const auto stopped = refresh_->stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->code, 0);
  // This stored state is what clients are served until the new daemon has looked at the launcher.
  EXPECT_EQ(lastState(), fp::kFRStateRestarting);
  refresh_.reset();

  startRefresh();
  // The state the stopped daemon left is served until the new one has resumed.
  decltype(currentStatus()) trail;
  ASSERT_TRUE(testkit::eventually([&] {
    trail = currentStatus();
    return trail && trail->state != fp::kFRStateRestarting;
  }, 60s));
  // Either is right, depending on whether the launcher ended before this poll saw the new daemon
  // at work.
  EXPECT_TRUE(trail->state == fp::kFRStateInstalling || trail->state == fp::kFRStateUpdated) << trail->state;
  ASSERT_TRUE(waitForState(fp::kFRStateUpdated, 60s));
  EXPECT_FALSE(fs::exists(statusFilePath()));
  std::ifstream record(recordPath(0));
  int starts = 0;
  // Counts the lines that begin with "end", one for each finished deployer run; a second
  // installation would make it 2.
  for (std::string line; std::getline(record, line);) starts += line.rfind("end", 0) == 0 ? 1 : 0;
  EXPECT_EQ(starts, 1) << "one deployer run";
}

TEST_F(UpdateCycleTest, ALauncherKilledBeforeItsOutcomeIsAnInstallationErrorAfterARestart) {
  publish({"pause 2500", "exit 0"});
  startRefresh();
  ASSERT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateInstalling, 120s));
  std::optional<refresh::cycle::LauncherStatus> running;
  // The status word must already say running, since the kill has to leave that word behind with no
  // outcome after it.
  ASSERT_TRUE(testkit::eventually([&] {
    running = refresh::cycle::readLauncherStatus(statusFilePath());
    return running && running->word == handoff::kRunning;
  }, 30s));
  // The daemon stops first, so that it cannot see the launcher die and settle the outcome itself.
  ASSERT_TRUE(refresh_->stop());
  refresh_.reset();
  ASSERT_EQ(::kill(running->pid, SIGKILL), 0);
  // Waiting for the free lock makes the new daemon meet the exact case under test: a word that
  // says running and nobody holding the lock.
  ASSERT_TRUE(testkit::eventually(
      [&] { return refresh::cycle::launcherLock(statusFilePath()) == refresh::cycle::LockState::free; }, 30s));

  startRefresh();
  ASSERT_TRUE(waitForState(fp::kFRStateUpdateError, 60s));
  // watchInstallation assigns cause 3, which shows that the error came from resuming and not from
  // a new installation.
  EXPECT_EQ(frCause(*currentStatus()), 3);
}

TEST_F(UpdateCycleTest, LastUpdatedAndAClientsKeysWrittenMeanwhileBothSurvive) {
  publish({"exit 0"});
  startRefresh();
  // Shared between the two threads; the plain counter next to it is read here only after the join.
  std::atomic<bool> done{false};
  int written = 0;
  std::thread client([&] {
    QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
    while (!done) {
      // Each pass writes a key of its own, so a single lost change shows up as a missing key
      // instead of being covered by a later one.
      update.setInteger(written, "ClientKey" + std::to_string(written), Value());
      ++written;
    }
    update.stringForKey("LastUpdated");  // answered after every change before it
  });
  const auto finished = updateNow();
  done = true;
  // Joined before the first fatal assertion, because leaving the test with a joinable thread would
  // end the process.
  client.join();
  EXPECT_EQ(finished.state, fp::kFRStateUpdated);
  // With no key written the loops below would pass without checking anything.
  ASSERT_GT(written, 0);
  // The daemon answers from memory; a change made while the update daemon
  // held the file's lock reaches the file once the lock is free.
  std::optional<Value> prefs;
  // The result is not used: after a timeout the checks below run on the last file read and name
  // each key that is missing.
  testkit::eventually([&] {
    prefs = platform::plist::read(preferences("com.quarix.qau"));
    if (!prefs || !prefs->isDictionary() || !prefs->find("LastUpdated")) return false;
    for (int i = 0; i < written; ++i)
      if (!prefs->find("ClientKey" + std::to_string(i))) return false;
    return true;
  }, 30s);
  ASSERT_TRUE(prefs && prefs->isDictionary());
  const Value* last = prefs->find("LastUpdated");
  ASSERT_TRUE(last);
  EXPECT_NE(last->stringValue().find(" at "), std::string::npos);
  for (int i = 0; i < written; ++i) EXPECT_TRUE(prefs->find("ClientKey" + std::to_string(i))) << i;
}

// The vendor road: the primary server of vendor type, the product's vendor
// locations on the HTTP stand-in, its customer file and a generated
// warehouse behind Basic authentication, fetched by the real update engine.
class VendorCycleTest : public UpdateCycleTest {
 protected:
  // Runs after the base constructor and replaces the product description it wrote; no daemon has
  // started yet, so only this version is read. The vendor server is a member and already has its
  // port when url() is called here.
  VendorCycleTest() {
    const fs::path customerFile =
        vendorFiles_.path() / "vendor1" / wb::customerFileCandidates(kUser, kPassword)[0];
    fs::create_directories(customerFile.parent_path());
    // The customer file points the engine to /shop1/, the folder where publishVendor builds the
    // warehouse.
    std::ofstream(customerFile, std::ios::binary)
        << wb::signedCustomerFile(wb::customerFileBody({.warehouseName = "main", .urls = {url("/shop1/")}}));
    platform::plist::write(platform::systemPath(refresh::cycle::kProductDescriptionFile),
                           Value(Dictionary{{"GUIDs", Value(platform::Array{Value(kProduct)})},
                                            {"Updater", Value("QuarixRefresh")},
                                            {"Package", Value(kPackage)},
                                            {"URL", Value(url("/vendor1/"))},
                                            {"URL2", Value(url("/vendor2/"))},
                                            {"CID", Value("CID")},
                                            {"Catalog", Value(kCatalog)},
                                            {"Server", Value("server.plist")}}),
                           platform::plist::Format::Xml);
    // The installed version the warehouse's is compared with.
    platform::plist::write(platform::systemPath(configd::kProductInfoPath),
                           Value(Dictionary{{"ProductVersion", Value("10.1")}}), platform::plist::Format::Xml);
  }
  // Does not call the base SetUp, so the HTTP mirror's preferences are not set. The credentials
  // are stored encoded and must be present, since the vendor road refuses an empty name or
  // password.
  void SetUp() override {
    startDaemon();
    setPreferences({{"PrimaryServerType", Value(0)},
                    {"PrimaryServerCredentials",
                     Value(Dictionary{{"CredentialsUserName", Value(credentialcoder::encryptString(kUser))},
                                      {"CredentialsPassword",
                                       Value(credentialcoder::encryptString(kPassword))}})},
                    {"PrimaryServerURL", Value("")}});
  }

  // The signed package as the warehouse's one product, named by the
  // product's identifier.
  wb::BuiltCatalogue publishVendor(std::vector<std::string> script) {
    const fs::path folder = package_.path() / "package";
    signedPackage(folder, std::move(script));
    wb::Contents contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Folders need no entry of their own, as they appear in the relative names of the files.
      if (!entry.is_regular_file()) continue;
      wb::File file;
      // Names are relative to the package folder and use forward slashes, so the signed tree is
      // rebuilt with the same layout on the other side.
      file.name = fs::relative(entry.path(), folder).generic_string();
      file.contentFile = entry.path();
      contents.files.push_back(std::move(file));
    }
    // 10.4 against the installed 10.1 makes the warehouse's version the newer one.
    wb::Version version;
    version.major = 10;
    version.minor = 4;
    version.label = "10.4";
    version.attributes = "<Attribute name=\"ReleaseTags\"><ReleaseTag><BaseVersion>10</BaseVersion>"
                         "<Tag>RECOMMENDED</Tag></ReleaseTag></Attribute>";
    version.package.contents = {contents};
    wb::Catalogue catalogue;
    // Must be the same sanitized form that the vendor road sends as productIDs, or the engine
    // would not find the product.
    catalogue.products = {{refresh::vendor::AutoUpdateUtility::sanitizeGuid(kProduct), {version}}};
    catalogue.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
    return wb::WarehouseBuilder(vendorFiles_.path() / "shop1").build(catalogue);
  }

  // An update asked for with a status watch waiting, each answer followed
  // by the next watch: the records seen until a terminal state after a
  // running one. `onRecord` may act on the stand-in meanwhile.
  std::vector<fp::FRStatusRecord> watchedUpdate(const std::function<void(const fp::FRStatusRecord&)>& onRecord) {
    std::vector<fp::FRStatusRecord> seen;
    auto last = currentStatus();
    if (!last) return seen;
    // The watch is placed before the update is asked for, so that the job's first state is not
    // missed.
    auto watch = refreshtest::connectTo(fp::frUnsecureSocketPath());
    if (!watch || !refreshtest::sendMessage(watch.get(), fp::kFRGetStatus, *last)) return seen;
    if (command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow) != fp::kFRAccepted) {
      ADD_FAILURE() << "update refused in state " << last->state << syslog();
      return seen;
    }
    bool running = false;
    // Ends on a terminal state, a failed connection or 120 seconds of silence; in the last two
    // cases the caller gets the records seen so far.
    while (const auto answer = refreshtest::receiveMessage(watch.get(), 120s)) {
      seen.push_back(answer->status);
      // Runs before the next watch is sent, so an action on the server takes effect while the job
      // is still in the state just seen.
      onRecord(answer->status);
      const bool terminal = !runningState(answer->status.state);
      running = running || !terminal;
      // A terminal record that arrives before any running one belongs to the time before this job
      // and is passed over.
      if (terminal && running) break;
      watch = refreshtest::connectTo(fp::frUnsecureSocketPath());
      // Carries the record just received, so the next watch continues from what the test has
      // already seen.
      if (!watch || !refreshtest::sendMessage(watch.get(), fp::kFRGetStatus, answer->status)) break;
    }
    return seen;
  }
  // Drops repeats only between neighbours: checking, checking, installing, checking gives three
  // entries, so a return to an earlier state stays visible.
  static std::vector<std::int32_t> distinctStates(const std::vector<fp::FRStatusRecord>& records) {
    std::vector<std::int32_t> states;
    for (const auto& record : records)
      if (states.empty() || states.back() != record.state) states.push_back(record.state);
    return states;
  }
  // Gives 0 when the record file does not exist, since no line can then be read.
  int deployerRuns(int publication) const {
    std::ifstream record(recordPath(publication));
    int runs = 0;
    for (std::string line; std::getline(record, line);) runs += line.rfind("end", 0) == 0 ? 1 : 0;
    return runs;
  }

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(vendor_.port()) + path; }

  static constexpr const char* kUser = "EM12345";
  static constexpr const char* kPassword = "vendor-secret";
  // Comes before vendor_, which serves this folder and takes its path while being built.
  testkit::TempDir vendorFiles_{"quarix-vendor-server"};
  httpserver::HttpServerProcess vendor_{{"--root", vendorFiles_.path().string(), "--auth", "/vendor1/*", "basic",
                                         kUser, kPassword, "--auth", "/shop1/*", "basic", kUser, kPassword}};
  testkit::TempDir package_{"quarix-vendor-package"};
};

TEST_F(VendorCycleTest, AVendorPackageIsDownloadedByTheEngineInstalledOnceThenFoundUpToDate) {
  publishVendor({"exit 0"});
  auto& server = vendor_;
  // The customer file waits until the preparing state has been seen.
  ASSERT_TRUE(server.command("stall-body /vendor1/* 600"));
  startRefresh();
  const auto records = watchedUpdate([&](const fp::FRStatusRecord& record) {
    // Lifting the delay as soon as the state is seen keeps the test from waiting longer than it
    // must.
    if (record.state == fp::kFRStatePreparingVendorDownload) server.command("stall-body /vendor1/* 0");
  });
  ASSERT_FALSE(records.empty());
  // The comparison is exact: a missing, additional or reordered state fails, not just a wrong
  // ending.
  EXPECT_EQ(distinctStates(records),
            (std::vector<std::int32_t>{fp::kFRStateChecking, fp::kFRStatePreparingVendorDownload,
                                       fp::kFRStateVendorDownloading, fp::kFRStateInstalling, fp::kFRStateUpdated}))
      << syslog();
  const fp::FRStatusRecord* transfer = nullptr;
  // Ends with the last transfer record, whose counters have had the most time to move above 0.
  for (const auto& record : records)
    if (record.state == fp::kFRStateVendorDownloading) transfer = &record;
  ASSERT_TRUE(transfer);
  const auto& counters = transfer->information.download;
  EXPECT_GT(counters.total, 0u);
  EXPECT_GE(counters.files, 1u);
  EXPECT_GT(counters.current, 0u);
  EXPECT_EQ(deployerRuns(0), 1);

  const auto again = updateNow();
  // Up to date shows that the second job went through the engine; stopped by the hour limit after
  // a success, it would have reported updated.
  EXPECT_EQ(again.state, fp::kFRStateUpToDate) << frCause(again) << syslog();
  EXPECT_EQ(deployerRuns(0), 1) << "no second deployer run";
}

TEST_F(VendorCycleTest, AnEngineFailureIsADownloadErrorWithTheLibrarysDetailsAndInstallsNothing) {
  const auto built = publishVendor({"exit 0"});
  // Changes one payload of the finished warehouse, so the catalogue still offers the product and
  // the failure comes during its download.
  wb::WarehouseBuilder(vendorFiles_.path() / "shop1")
      .edit(built.product(refresh::vendor::AutoUpdateUtility::sanitizeGuid(kProduct)).versions[0].payloadNames[0] +
            ".dat");
  testkit::StandInProcess logServer(QUARIX_LOG_SERVER_PATH, {});
  // The log server has to be ready before the daemon starts, or early lines could be lost.
  ASSERT_TRUE(logServer.waitReady());
  startRefresh();
  const auto done = updateNow();
  EXPECT_EQ(done.state, fp::kFRStateDownloadError);
  // Cause 8 is what the vendor road reports for engine results other than a newer local version.
  EXPECT_EQ(frCause(done), 8);
  EXPECT_FALSE(deployed(0));
  // The log server has the result's text, the system log the library's own.
  const std::string failed = "Error: " + refresh::vendor::QMEQULDownloader::stringFromResult(12);
  bool logged = false;
  // Other lines may come first, so reading goes on until the text appears; 30 seconds without a
  // line end the test.
  while (!logged) {
    const auto line = logServer.nextLine(30s);
    ASSERT_TRUE(line) << "no \"" << failed << "\" line";
    logged = line->find(failed) != std::string::npos;
  }
  const std::string log = syslog();
  const std::string synchronise = "[Updater.downloadUpdate]: Failed to synchronise. Error: [";
  EXPECT_NE(log.find(synchronise), std::string::npos) << log;
  EXPECT_NE(log.find("Download failed with error. (["), std::string::npos) << log;
}

}  // namespace
