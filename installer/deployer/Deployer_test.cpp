/*
 * Installs, updates and removes fixture bundles below a sandboxed root and checks the completion
 * code, the files left behind and the install log. Tests without special needs start the bundle's
 * own StageRunner as a child through runDeployer; those that need a hook, a recorded systemctl or
 * the controller's state afterwards build a Deployer in this process. Runs that must change
 * nothing are checked by taking productTree before and after. A removal runs from the bundle kept
 * in the receipt folder, or by force from the setup bundle, so it needs an installation first.
 */
#include "installer/deployer/Deployer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/FixtureBundle.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/ReceivedNotifications.h"
#include "testing/testkit/SandboxRoot.h"
#include "foundation/distobj/PeerAuthentication.h"
#include "platform/ipc/Connection.h"

namespace fs = std::filesystem;
using namespace deployertest;
using namespace installer;
using platform::systemPath;

namespace {

// A file that can't be opened reads as an empty string, so a content check on a missing file fails
// as a plain mismatch instead of throwing.
std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the entry itself, not a link's target, and keeps the setuid, setgid and sticky bits. A
// missing entry gives 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The tree below the root without what every run writes anyway (logs, the
// registered names and notifications of the run folder).
std::map<std::string, std::string> productTree() {
  // treeOf records a file's size and mode but not its content, so tests that care about the text
  // read it separately.
  auto tree = treeOf(platform::systemRoot());
  std::erase_if(tree, [](const auto& entry) {
    const std::string& p = entry.first;
    // "var" goes only as an exact match, because writing a log may create it, while an entry such
    // as "var/cache/x" stays in the comparison. The other three are prefixes, so they drop the
    // folder and everything below it.
    return p == "var" || p.rfind("var/log", 0) == 0 || p.rfind("run", 0) == 0 || p.rfind("tmp", 0) == 0;
  });
  return tree;
}

// GoogleTest makes a new object for each test, so every test starts with its own root and its own
// work folder for the bundles.
class DeployerTest : public ::testing::Test {
 protected:
  fs::path bundle(const std::string& name, const FixtureOptions& options = {}) {
    return makeFixtureBundle(work_.path(), name, options);
  }
  // The bundle kept inside the receipt folder, which a later removal is started from. The default
  // code is the one FixtureOptions uses.
  fs::path receiptBundle(const std::string& code = "fixture") const {
    return fs::path(Deployer::receiptFolder(code)) / kQMEInstallerReceiptApplicationName;
  }
  std::string installLog() const { return readText(systemPath("/var/log/install.log")); }

  testkit::SandboxRoot root_;
  testkit::TempDir work_{"quarix-deployer"};
};

// Walks one whole life of a product: install, let the daemons write their files, remove from the
// receipt, then compare the tree with the one taken at the start.
TEST_F(DeployerTest, InstallsEveryItemAtItsPlaceAndItsRemovalRestoresTheTree) {
  const auto before = productTree();
  const fs::path setup = bundle("QuarixSetup.app");
  DeployerRun run = runDeployer(setup, {"--install"});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.code, 0) << installLog();

  EXPECT_EQ(readText(systemPath(kTextPlace)), "first edition\n");
  EXPECT_EQ(modeOf(systemPath(kToolPlace)), 0755u);
  EXPECT_EQ(modeOf(systemPath(kTextPlace)), 0644u);
  EXPECT_EQ(fs::read_symlink(systemPath(kLinkPlace)), "readme.txt");
  EXPECT_EQ(modeOf(systemPath(kPrivatePlace)), 0700u);
  EXPECT_EQ(modeOf(systemPath(kPrivateFilePlace)), 0600u);
  EXPECT_FALSE(fs::exists(systemPath(kRemoveOnlyPlace))) << "a remove-only folder is never installed";
  // No temporaries or kept copies stay beside the files, nothing in the cache.
  for (const auto& [path, what] : treeOf(platform::systemRoot()))
    EXPECT_EQ(path.find(".qx"), std::string::npos) << path;
  // The private copy made for validation must be gone, while the cache root itself remains.
  EXPECT_TRUE(fs::is_empty(systemPath(kQMEInstallerCacheRootPath)));
  // The receipt's bundle has to carry its own runner, since the removal below is started from it.
  ASSERT_TRUE(fs::exists(receiptBundle() / kQMEStageRunnerPath));
  auto record = readInstallRecord(Deployer::receiptFolder("fixture"));
  ASSERT_TRUE(record);
  // The tool, the text, the private key file and the link make four; folders are not counted as
  // items.
  EXPECT_EQ(record->items.size(), 4u);
  EXPECT_NE(installLog().find("Installing ("), std::string::npos);

  // What the daemons fill goes with the removal; their settings and keychains stay.
  fs::create_directories(systemPath(kRemoveOnlyPlace));
  std::ofstream(systemPath(std::string(kRemoveOnlyPlace) + "/cache.db")) << "x";
  const fs::path settings = systemPath("/Library/Preferences/com.quarix.qav.plist");
  const fs::path keychain = systemPath("/Library/Quarix Anti-Virus/QuarixSecure.keychain");
  fs::create_directories(settings.parent_path());
  std::ofstream(settings) << "settings";
  std::ofstream(keychain) << "keychain";
  run = runDeployer(receiptBundle(), {"--remove"});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.code, 0) << installLog();
  EXPECT_TRUE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(keychain));
  const std::string log = installLog();
  EXPECT_NE(log.find("Kept the settings and keychains the daemons wrote: "), std::string::npos);
  // The log names the folder for the settings but the file itself for the keychain.
  EXPECT_NE(log.find(settings.parent_path().string()), std::string::npos);
  EXPECT_NE(log.find(keychain.string()), std::string::npos);
  // Gone: everything the installation made; only the folders the kept files need stay.
  std::set<std::string> keptFolders;
  for (const auto& kept : {settings, keychain}) {
    // Collects every folder above a kept file, up to the root: for "opt/quarix/a" that is
    // "opt/quarix" and then "opt", whose parent is empty and ends the loop.
    for (fs::path p = fs::relative(kept, platform::systemRoot()).parent_path(); !p.empty(); p = p.parent_path())
      keptFolders.insert(p.string());
    // Deleted by the test, so that the kept files don't count as leftovers in the comparison
    // below.
    fs::remove(kept);
  }
  auto after = productTree();
  for (const auto& [path, what] : after) {
    // A path that is new since the start may only be a folder that a kept file needed.
    if (!before.contains(path)) {
      EXPECT_TRUE(keptFolders.contains(path)) << path << " " << what;
    }
  }
  // The other direction: the removal must not take anything that was there before the
  // installation. Only the paths are compared, not sizes or modes.
  for (const auto& [path, what] : before) EXPECT_TRUE(after.contains(path)) << path;
  EXPECT_FALSE(fs::exists(Deployer::receiptFolder("fixture")));
  EXPECT_FALSE(fs::exists(systemPath(kRemoveOnlyPlace)));
  EXPECT_FALSE(fs::exists(systemPath(kToolPlace)));
}

TEST_F(DeployerTest, AForcedRemovalGoesByTheBundlesManifestWithoutARecord) {
  const fs::path setup = bundle("QuarixSetup.app");
  ASSERT_EQ(runDeployer(setup, {"--install"}).code, 0) << installLog();
  // Only the record goes; the receipt's bundle stays, so the code 2 below comes from the missing
  // record and not from a missing receipt.
  fs::remove(fs::path(Deployer::receiptFolder("fixture")) / kInstallRecordName);
  EXPECT_EQ(runDeployer(setup, {"--remove"}).code, 2) << "no record, no ordinary removal";
  EXPECT_TRUE(fs::exists(systemPath(kToolPlace)));
  // The same setup bundle now succeeds, because its manifest names the items that the record would
  // have named.
  EXPECT_EQ(runDeployer(setup, {"--force_remove", "--tamper_password", "secret"}).code, 0) << installLog();
  EXPECT_FALSE(fs::exists(systemPath(kToolPlace)));
  EXPECT_FALSE(fs::exists(systemPath(kTextPlace)));
  EXPECT_FALSE(fs::exists(Deployer::receiptFolder("fixture")));
}

// Both bundles have the product code "fixture", so the second run finds the first one's record.
// The extra file is in that record but not in the new manifest, which is why it must go.
TEST_F(DeployerTest, AnUpdateReplacesFilesAndRemovesWhatOnlyTheOldOneHad) {
  const std::string oldOnly = "/Library/Quarix Anti-Virus/Fixture/old-only.txt";
  FixtureOptions first;
  first.extraFiles[oldOnly] = "old\n";
  ASSERT_EQ(runDeployer(bundle("v1.app", first), {"--install"}).code, 0) << installLog();
  ASSERT_TRUE(fs::exists(systemPath(oldOnly)));
  FixtureOptions second;
  second.text = "second edition\n";
  second.version = "2.0";
  ASSERT_EQ(runDeployer(bundle("v2.app", second), {"--install"}).code, 0) << installLog();
  EXPECT_EQ(readText(systemPath(kTextPlace)), "second edition\n");
  EXPECT_FALSE(fs::exists(systemPath(oldOnly)));
}

TEST_F(DeployerTest, ARenameFailingMidwayRestoresTheOldInstallation) {
  ASSERT_EQ(runDeployer(bundle("v1.app"), {"--install"}).code, 0) << installLog();
  // A folder the deployer may not replace stands where the update's last file goes.
  const std::string blocked = "/Library/Quarix Anti-Virus/zz-last.txt";
  // A file can't be renamed over a folder, so the update fails after its files have been written
  // beside their targets. The subfolder keeps the obstacle from being empty.
  fs::create_directories(systemPath(blocked) + "/kept");
  // Taken after the obstacle was made, so that it belongs to the state the restore has to reach.
  const auto installed = productTree();
  FixtureOptions second;
  second.text = "second edition\n";
  second.extraFiles[blocked] = "new\n";
  const DeployerRun run = runDeployer(bundle("v2.app", second), {"--install"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 2);
  // The text is read as well as the tree, because the tree alone would not show changed content of
  // the same size.
  EXPECT_EQ(readText(systemPath(kTextPlace)), "first edition\n");
  EXPECT_EQ(productTree(), installed);
  const std::string log = installLog();
  EXPECT_NE(log.find("Restoring (12)"), std::string::npos);
  EXPECT_NE(log.find("The previous installation was restored"), std::string::npos);
}

// One reason to refuse an installation: `state` is the exit code expected, `options` shapes the
// bundle before it is sealed (null for the plain fixture), and `prepare` changes the sealed bundle
// or the system afterwards (null for nothing).
struct RefusalCase {
  const char* name;
  int state;
  std::function<FixtureOptions()> options;
  std::function<void(const fs::path& bundle)> prepare;
};

// GoogleTest finds this by its name and prints the case's name for a parameter, where it would
// otherwise dump the bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

constexpr char kExternalPlace[] = "/Library/Quarix Anti-Virus/Fixture/external.dat";

FixtureOptions withExternal() {
  FixtureOptions o;
  o.external = std::make_pair(std::string(kExternalPlace), std::string("outside item\n"));
  return o;
}

// WithParamInterface adds the parameter to an existing fixture; TestWithParam would bring in a
// second ::testing::Test base.
class DeployerRefusalTest : public DeployerTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DeployerRefusalTest, RefusesBeforeAnyChange) {
  const RefusalCase& c = GetParam();
  const fs::path setup = bundle("QuarixSetup.app", c.options ? c.options() : FixtureOptions{});
  if (c.prepare) c.prepare(setup);
  // Taken after `prepare`, so that what a case plants itself, such as the foreign receipt, is not
  // counted as a change by the run.
  const auto before = productTree();
  const DeployerRun run = runDeployer(setup, {"--install"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, c.state) << installLog();
  EXPECT_FALSE(fs::exists(systemPath(kToolPlace)));
  EXPECT_EQ(productTree(), before);
}

// Each case's name becomes the end of its test's name, so it may hold only letters and digits and
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeployerRefusalTest,
    ::testing::Values(
        RefusalCase{"DamagedBundle", 6, nullptr,
                    [](const fs::path& b) {
                      // Appending after the sealing leaves a payload file that no longer matches
                      // the seal.
                      std::ofstream(b / kQMEPayloadRootPath / payloadPath(kTextPlace), std::ios::app) << "tampered";
                    }},
        RefusalCase{"NoRoomForTwiceThePayload", 4,
                    [] {
                      FixtureOptions o;
                      // Twice 2^62 is 2^63, which still fits in 64 unsigned bits. A larger power
                      // of two would wrap to 0 when doubled and no longer ask for any room.
                      o.payloadSize = std::uint64_t{1} << 62;
                      return o;
                    },
                    nullptr},
        RefusalCase{"AForeignReceipt", 3, nullptr,
                    [](const fs::path&) {
                      // An empty folder with the receipt bundle's name is enough to count as
                      // another product's receipt. The fixture lists no cross-grades, so the run
                      // must stop with 3.
                      fs::create_directories(fs::path(Deployer::receiptFolder("other")) /
                                             kQMEInstallerReceiptApplicationName);
                    }},
        RefusalCase{"AnExternalFileMissing", 26, withExternal,
                    [](const fs::path& b) { fs::remove(b.parent_path() / "QuarixSetup Components/external.dat"); }},
        RefusalCase{"AnExternalComponentDamaged", 27, withExternal,
                    [](const fs::path& b) {
                      // The external item lies beside the bundle, so the bundle's own seal still
                      // holds and the answer is 27, not the 6 of a damaged bundle. A missing item
                      // has its own code, 26.
                      std::ofstream(b.parent_path() / "QuarixSetup Components/external.dat", std::ios::app) << "!";
                    }},
        RefusalCase{"SignedByAnotherRoot", 6,
                    [] {
                      FixtureOptions o;
                      // This bundle is undamaged but signed with a different chain, and it is
                      // refused with the same code as a damaged one.
                      o.chainDir = QUARIX_FOREIGN_CHAIN_DIR;
                      return o;
                    },
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the two external refusals above: with the support folder untouched, the item
// reaches its place.
TEST_F(DeployerTest, ItemsOfTheSupportFolderAreInstalledFromThere) {
  ASSERT_EQ(runDeployer(bundle("QuarixSetup.app", withExternal()), {"--install"}).code, 0) << installLog();
  EXPECT_EQ(readText(systemPath(kExternalPlace)), "outside item\n");
}

TEST_F(DeployerTest, AWizardThatCannotSeeTheRunGetsNoRun) {
  // No registered name can be made: a file stands where their folder goes.
  fs::create_directories(systemPath("/var/run/quarix"));
  std::ofstream(systemPath("/var/run/quarix/do")) << "in the way";
  // The obstacle is already in place here, so the comparison shows only what the run itself did.
  const auto before = productTree();
  const DeployerRun run = runDeployer(bundle("QuarixSetup.app"), {"--install", "--ui"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.code, 1);
  EXPECT_FALSE(fs::exists(systemPath(kToolPlace)));
  EXPECT_EQ(productTree(), before);
}

// The same situation as the foreign receipt that is refused with 3, except that this bundle lists
// "other" as a cross-grade. The other product's receipt must then be gone, not merely tolerated.
TEST_F(DeployerTest, ACrossGradeReplacesTheOtherProductsReceipt) {
  FixtureOptions other;
  other.code = "other";
  ASSERT_EQ(runDeployer(bundle("other.app", other), {"--install"}).code, 0) << installLog();
  FixtureOptions mine;
  mine.crossGrades = {"other"};
  ASSERT_EQ(runDeployer(bundle("mine.app", mine), {"--install"}).code, 0) << installLog();
  EXPECT_FALSE(fs::exists(Deployer::receiptFolder("other")));
  EXPECT_TRUE(fs::exists(receiptBundle("fixture")));
}

// Runs in this process because afterCopy is a function and can't be handed to a child. The hook
// marks the moment between the copying and the check of the copy's seal.
TEST_F(DeployerTest, OnlyTheCopyIsReadOn) {
  const fs::path setup = bundle("QuarixSetup.app");
  QMEInstallController controller(setup.string());
  DeployerOptions options;
  // The original changes once copied: the sealed copy is installed.
  options.afterCopy = [&](const std::string&) {
    std::ofstream(setup / kQMEPayloadRootPath / payloadPath(kTextPlace), std::ios::trunc) << "swapped\n";
  };
  // The hook has overwritten the original by the time the seal is checked, so code 0 together with
  // the first text shows that the installer went on with its copy.
  EXPECT_EQ(Deployer(setup.string(), controller, options).install(), 0) << installLog();
  EXPECT_EQ(readText(systemPath(kTextPlace)), "first edition\n");
  EXPECT_EQ(controller.installerState(), 0);
  EXPECT_EQ(controller.getProgress(), 100);

  // The copy itself changed: damaged.
  const fs::path again = bundle("again.app");
  // Now the hook writes into the copy before its seal is checked. The run ends with 6 and the text
  // installed by the first run stays.
  options.afterCopy = [&](const std::string& copy) {
    std::ofstream(fs::path(copy) / kQMEPayloadRootPath / payloadPath(kTextPlace), std::ios::trunc) << "swapped\n";
  };
  EXPECT_EQ(Deployer(again.string(), controller, options).install(), 6);
  EXPECT_EQ(readText(systemPath(kTextPlace)), "first edition\n");
}

TEST_F(DeployerTest, ACancelBeforeTheRenamesEndsTheRunUnchanged) {
  const fs::path setup = bundle("QuarixSetup.app");
  QMEInstallController controller(setup.string());
  DeployerOptions options;
  // The request arrives while the run is under way, after the copying and before the first rename,
  // so the run can still end with 21 and an unchanged tree.
  options.afterCopy = [&](const std::string&) { controller.cancelInstallation(); };
  const auto before = productTree();
  EXPECT_EQ(Deployer(setup.string(), controller, options).install(), 21);
  EXPECT_EQ(productTree(), before);
}

TEST_F(DeployerTest, AnOrdinaryUserCannotInstallOnTheMachineItself) {
  // The refusal is for ordinary users only, so a run as root has nothing to check here.
  if (::geteuid() == 0) GTEST_SKIP() << "root may";
  const fs::path setup = bundle("QuarixSetup.app");
  testkit::ScopedEnv machine("QUARIX_ROOT", "");
  QMEInstallController controller(setup.string());
  EXPECT_EQ(Deployer(setup.string(), controller).install(), 1);
  EXPECT_EQ(Deployer(setup.string(), controller).remove(false), 1);
}

TEST_F(DeployerTest, FilesGetTheirRulesOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives files away";
  ASSERT_EQ(runDeployer(bundle("QuarixSetup.app"), {"--install"}).code, 0) << installLog();
  // Includes the link, whose own owner is read with lstat rather than its target's. The private
  // folder's rule names root:wheel, which must come out as group 0.
  for (const char* place : {kToolPlace, kTextPlace, kPrivatePlace, kPrivateFilePlace, kLinkPlace}) {
    struct stat st {};
    ASSERT_EQ(::lstat(systemPath(place).c_str(), &st), 0) << place;
    EXPECT_EQ(st.st_uid, 0u) << place;
    EXPECT_EQ(st.st_gid, 0u) << place;
  }
}

// A systemctl that writes its arguments, one call a line.
class RecordingSystemctl {
 public:
  explicit RecordingSystemctl(const fs::path& dir) : script_(dir / "systemctl"), log_(dir / "systemctl.log") {
    // "$*" joins a call's arguments with spaces into one line, and >> creates the log when it is
    // absent, so a test can clear the record by deleting the file. The stream is a temporary and
    // closes at the end of the statement, before the script is run.
    std::ofstream(script_) << "#!/bin/sh\necho \"$*\" >> '" << log_.string() << "'\n";
    fs::permissions(script_, fs::perms(0755));
  }
  std::string path() const { return script_.string(); }
  // Gives the calls in the order they were made, and an empty list when there is no log yet.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  fs::path script_, log_;
};

TEST_F(DeployerTest, UnitsAreStoppedDuringTheRunAndStartedAgainAfterASuccessAndAfterARestore) {
  RecordingSystemctl recorder(work_.path());
  installer::SystemctlControl systemctl(recorder.path());
  DeployerOptions options;
  options.services = &systemctl;
  // Without an active placement no unit would be written, stopped or started, and the recorder
  // would stay empty. Both folders are pointed into the work folder.
  options.units.active = true;
  options.units.unitFolder = (work_.path() / "units").string();
  options.units.autostartFolder = (work_.path() / "autostart").string();
  FixtureOptions daemons;
  daemons.extraExecutables["/Library/Quarix Anti-Virus/QuarixPolicyd"] = "#!/bin/sh\n";
  daemons.extraExecutables["/Library/Quarix Anti-Virus/QuarixInspectd"] = "#!/bin/sh\n";
  daemons.extraExecutables["/Library/Quarix Anti-Virus/QuarixTray"] = "#!/bin/sh\n";
  const fs::path setup = bundle("QuarixSetup.app", daemons);
  QMEInstallController controller(setup.string());
  ASSERT_EQ(Deployer(setup.string(), controller, options).install(), 0) << installLog();
  // The stop names the units in the reverse of the start order, because QuarixInspectd runs after
  // QuarixPolicyd. The reload stands between writing the unit files and enabling them, since
  // systemd doesn't see new files before it.
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"stop QuarixInspectd.service QuarixPolicyd.service",
                                                         "daemon-reload",
                                                         "enable --now QuarixPolicyd.service QuarixInspectd.service"}));
  const std::string unit = readText(work_.path() / "units/QuarixInspectd.service");
  EXPECT_NE(unit.find("ExecStart=\"" + systemPath("/Library/Quarix Anti-Virus/QuarixInspectd") + "\""),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("After=QuarixPolicyd.service"), std::string::npos);
  EXPECT_NE(unit.find("Restart=on-failure"), std::string::npos);
  EXPECT_NE(readText(work_.path() / "autostart/QuarixTray.desktop").find("Exec="), std::string::npos);

  // A failed update starts the stopped units again after restoring.
  fs::remove(work_.path() / "systemctl.log");
  const std::string blocked = "/Library/Quarix Anti-Virus/zz-last.txt";
  fs::create_directories(systemPath(blocked) + "/kept");
  daemons.extraFiles[blocked] = "new\n";
  const fs::path update = bundle("update.app", daemons);
  EXPECT_EQ(Deployer(update.string(), controller, options).install(), 2);
  // The failed update calls only start: there is no reload and no enable, unlike after a
  // successful installation.
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"stop QuarixInspectd.service QuarixPolicyd.service",
                                                         "start QuarixPolicyd.service QuarixInspectd.service"}));

  // A removal disables them and removes their files.
  fs::remove(work_.path() / "systemctl.log");
  EXPECT_EQ(Deployer(receiptBundle().string(), controller, options).remove(false), 0) << installLog();
  // "disable --now" both stops the units and takes them out of the boot. The reload follows so
  // that systemd forgets the removed files.
  EXPECT_EQ(recorder.calls(), (std::vector<std::string>{"disable --now QuarixInspectd.service QuarixPolicyd.service",
                                                         "daemon-reload"}));
  EXPECT_FALSE(fs::exists(work_.path() / "units/QuarixInspectd.service"));
  EXPECT_FALSE(fs::exists(work_.path() / "autostart/QuarixTray.desktop"));
}

// Connects as the wizard's side: it presents the system profile's data and accepts only a peer
// whose data equals the client profile's.
platform::ipc::ConnectionOptions wizardOptions() {
  platform::ipc::ConnectionOptions options;
  options.authentication.ownData = systemProfileData();
  options.authentication.accept = [](const std::vector<std::uint8_t>& data) { return data == clientProfileData(); };
  return options;
}

TEST_F(DeployerTest, WithAWizardItServesItsStatesAndLingersUntilTheWizardEndsIt) {
  // Both receivers exist before the child is started; a notification sent earlier than its
  // receiver would be lost and the wait below would time out.
  testkit::ReceivedNotifications started(kQMEInstallationStatusServiceStartedNotification);
  testkit::ReceivedNotifications updated(kQMEInstallationStatusUpdatedNotification);
  const fs::path setup = bundle("QuarixSetup.app");
  platform::SpawnOptions spawn;
  spawn.path = (setup / kQMEStageRunnerPath).string();
  spawn.arguments = {"--install", "--ui"};
  // Spawned directly rather than through runDeployer, which waits for the end, while this test has
  // to talk to the running deployer.
  auto child = platform::ChildProcess::spawn(spawn);
  ASSERT_TRUE(child);
  std::string name;
  // The notification carries the name the service was registered under, which is needed to
  // connect. One without a name is passed over.
  ASSERT_TRUE(started.waitFor([&](const platform::Value& info) {
    const platform::Value* n = info.find(kQMEInstallationStatusServiceName);
    if (n) name = n->stringValue();
    return n != nullptr;
  }));
  auto connection = platform::ipc::Connection::connect(name, wizardOptions());
  ASSERT_TRUE(connection);
  // Polls until the completion state 0. The fallback of -1 keeps an answer that is not a number
  // from being taken for success.
  EXPECT_TRUE(testkit::eventually([&] { return connection->call("getCurrentState", {}).intValue(-1) == 0; },
                                  std::chrono::seconds(60)));
  EXPECT_EQ(connection->call("getProgress", {}).intValue(), 100);
  EXPECT_GE(updated.all().size(), 5u) << "one notification per state";
  // The run is over but the deployer waits for the wizard; a SIGTERM now
  // (after the renames) changes nothing.
  EXPECT_FALSE(child->wait(std::chrono::milliseconds(300)));
  // By default this signal would end the process. The unchanged state read over the same
  // connection shows that the deployer is still serving.
  child->kill(SIGTERM);
  EXPECT_FALSE(child->wait(std::chrono::milliseconds(300)));
  EXPECT_EQ(connection->call("getCurrentState", {}).intValue(-1), 0);
  // Only this request lets the deployer go. It must then exit by itself with the installation's
  // code 0, in spite of the signal before.
  connection->callOneWay("shutdownService", {});
  auto status = child->wait(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
}

}  // namespace
