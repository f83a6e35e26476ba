/*
 * Runs an update job against one or two servers and, after a restart, follows an installation that
 * an earlier process began. perform calls attempt for each server, attempt settles the proxy and
 * the reported address, and sync takes the vendor or the mirror road. One Attempt travels through
 * all of them: its record is what clients see, and its abort flag, once set, rules out the
 * secondary server. The boolean results mean "failed", so false is success. watchInstallation
 * works apart from this, from the launcher's status file and lock alone.
 */
#include "updated/cycle/RefreshCycle.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <cstring>
#include <thread>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/http/ReadStream.h"
#include "platform/settings/InstallSettings.h"
#include "updatetools/handoff/Handoff.h"
#include "updated/cycle/InstallStep.h"
#include "updated/cycle/Launcher.h"
#include "updated/daemon/StatusLog.h"
#include "updated/mirror/Folders.h"
#include "updated/mirror/MirrorRoad.h"
#include "updated/mirror/Mount.h"
#include "updated/vendor/AutoUpdateUtility.h"

namespace refresh::cycle {

namespace fp = frprotocol;
using vendor::AutoUpdateUtility;

namespace {

// Pause between two looks at the launcher's lock in watchInstallation, and so roughly how long a
// cancel waits to be noticed there.
constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr int kVendorInstalled = 0;
constexpr int kVendorUpToDate = 17;
constexpr int kVendorStopped = 1;
constexpr int kVendorFailed = 12;
// Kept apart from kVendorFailed so that sync can return before it touches lastUpdateOK_.
constexpr int kVendorLimited = -1;  // the hour limit: failed, the last outcome kept

// Clears the whole information block first, so that download counters of an earlier state are not
// sent along with the new one.
void setState(fp::FRStatusRecord& record, std::int32_t state, std::int32_t cause = 0) {
  record.state = state;
  std::memset(&record.information, 0, sizeof record.information);
  record.information.updateError = cause;
}

}  // namespace

// Shared by the primary and the secondary attempt: what the first leaves in the record is still
// there when the second starts.
struct RefreshCycle::Attempt {
  const UpdateJob& job;
  WorkerContext& context;
  fp::FRStatusRecord record{};
  std::uint8_t abort = 0;
  // The answer is the kept flag, not just this update's reply: after one cancel every later report
  // returns true as well.
  bool report() {
    if (context.update(&record)) abort = 1;
    return abort != 0;
  }
};

// The reaper is given the same status file that watchInstallation reads, so both follow one
// launcher record.
RefreshCycle::RefreshCycle(Parts parts)
    : parts_(std::move(parts)), places_(cachePlaces()), reaper_(platform::systemPath(handoff::kStatusFilePlace)) {}

void RefreshCycle::perform(const UpdateJob& job, WorkerContext& context) {
  // The caches' own folder may not be there yet on a fresh system.
  std::error_code missing;
  // An error here is ignored; only the parent is made this way, and the root itself is left to
  // createFolder.
  std::filesystem::create_directories(std::filesystem::path(places_.root).parent_path(), missing);
  mirror::createFolder(places_.root);
  Attempt run{job, context};
  const FRPreferences& prefs = job.preferences;
  const bool failed = attempt(run, prefs.primary, prefs.primaryProxy, false);
  if (failed && run.abort == 0 && prefs.secondaryServer) {
    // Replaces the primary's error state before the secondary begins; nothing is reported at this
    // point.
    run.record.state = fp::kFRStateUpToDate;
    attempt(run, prefs.secondary, prefs.secondaryProxy, true);
  }
}

bool RefreshCycle::attempt(Attempt& run, const ServerSlot& server, const ProxySlot& proxy, bool secondary) {
  fp::FRStatusRecord& record = run.record;
  std::memset(&record.server, 0, sizeof record.server);
  record.trigger = run.job.mode;
  // Server numbers run HTTP 0, file share 1, vendor 2, with 3 added for the secondary: a secondary
  // file share is 1 + 3 = 4.
  const int base = server.type == kServerFileShare ? 1 : server.type == kServerHttp ? 0 : 2;
  record.server.type = base + (secondary ? 3 : 0);
  if (server.type != kServerVendor) {
    const auto decoded = mirror::decodeLocation(server.location);
    if (!decoded) {
      setState(record, fp::kFRStateDownloadError, 8);
      run.report();
      return true;
    }
    // The block was zeroed above and one byte is held back, so a location that is too long is cut
    // but still terminated.
    std::strncpy(record.server.url, decoded->c_str(), sizeof record.server.url - 1);
  }
  // Owned by this frame because sync and the roads below it receive only a pointer; null means no
  // proxy.
  std::optional<platform::Dictionary> proxyDictionary;
  if (server.type != kServerFileShare && proxy.mode != kProxyNone) {
    if (proxy.mode == kProxyGiven) {
      // Without a probe function a given proxy counts as unreachable, and the attempt fails with
      // cause 9 before any transfer.
      if (!parts_.proxyReachable || !parts_.proxyReachable(proxy.host)) {
        setState(record, fp::kFRStateDownloadError, 9);
        run.report();
        return true;
      }
      record.state = fp::kFRStateUpToDate;
    }
    // A vendor server has no location of its own in the preferences' sense, so the proxy is worked
    // out for the product's first URL.
    proxyDictionary = AutoUpdateUtility::proxyDictionary(
        proxy, server.type == kServerVendor ? parts_.product.url : server.location);
  }
  // Tells the vendor road whether another server can still be tried; after the secondary there is
  // none.
  return sync(run, server, proxyDictionary ? &*proxyDictionary : nullptr,
              secondary ? false : run.job.preferences.secondaryServer);
}

bool RefreshCycle::sync(Attempt& run, const ServerSlot& server, const platform::Dictionary* proxy,
                        bool secondaryFollows) {
  fp::FRStatusRecord& record = run.record;
  setState(record, fp::kFRStateChecking);
  if (run.report()) return true;
  if (server.type == kServerVendor) {
    const int result = vendorRoad(run, server, proxy, secondaryFollows);
    if (result == kVendorLimited) return true;
    if (result == kVendorInstalled || result == kVendorUpToDate) {
      lastUpdateOK_ = false;
      return false;
    }
    lastUpdateOK_ = true;
    // A failed installation or a cancel: no secondary attempt follows.
    if (result == kVendorStopped) run.abort = 1;
    // A plain kVendorFailed leaves abort at 0, which is what lets perform go on to the secondary
    // server.
    return true;
  }

  const mirror::MountHooks hooks{[](const std::string& line) { StatusLog::sendToLogServer(line); },
                                 [&run] { return run.context.stopRequested(); }};
  mirror::MirrorServer mirrorServer;
  mirrorServer.fileServer = server.type == kServerFileShare;
  mirrorServer.location = server.location;
  mirrorServer.user = server.userName;
  mirrorServer.password = server.password;
  mirrorServer.proxy = proxy;
  mirror::MountResult mounted;
  if (mirrorServer.fileServer) {
    mounted = mirror::mountLocation(server.location, server.userName, server.password, hooks);
    if (mounted.failed) {
      setState(record, fp::kFRStateMountError, mounted.cause);
      run.report();
      return true;
    }
    // From here on the mirror road works on the mounted folder, not on the address the user gave.
    mirrorServer.location = mounted.folder;
  }
  // May be called twice, by the mirror road and again below: a successful unmount clears the token
  // and makes the second call do nothing, while a failed one keeps it for another try.
  const auto unmount = [&] {
    if (mounted.token != 0 && mirror::unmountLocation(mounted.token, mounted.mountPoint, hooks)) mounted.token = 0;
  };
  InstallStep installation(run.context, parts_.product, places_, reaper_, run.abort);
  mirror::MirrorRun road{run.context, transport_, installation, unmount};
  const mirror::MirrorProduct product{parts_.product.guids, parts_.product.cid, parts_.product.catalog};
  const mirror::MirrorPlaces places{places_.downloadFolder, places_.restartFolder, places_.temporaryTemplate};
  const mirror::MirrorOutcome outcome = mirror::runMirrorRoad(mirrorServer, product, places, record, road);
  unmount();
  if (outcome.aborted) run.abort = 1;
  return outcome.failed;
}

int RefreshCycle::vendorRoad(Attempt& run, const ServerSlot& server, const platform::Dictionary* proxy,
                             bool secondaryFollows) {
  fp::FRStatusRecord& record = run.record;
  // Checked before the hour limit, so an attempt without credentials does not use up the hour.
  if (server.userName.empty() || server.password.empty()) {
    setState(record, fp::kFRStateDownloadError, 6);
    run.report();
    return kVendorFailed;
  }
  const std::time_t now = parts_.clock();
  if (run.job.mode == 0) {
    // Mode 0 passes the limit but still sets lastUpdate_ below. A manual run at 10000 makes a
    // scheduled one at 13599 stop and one at 13600 go ahead.
    AutoUpdateUtility::logWithTimestamp("Proceed with manually triggered update from Quarix");
  } else if (now < lastUpdate_ + 3600) {
    AutoUpdateUtility::logWithTimestamp("Update from Quarix has been cancelled due to frequency limit(once per hour)");
    setState(record, lastUpdateOK_ ? fp::kFRStateCancelled : fp::kFRStateUpdated);
    run.report();
    return kVendorLimited;
  }
  // Stamped before the download, so a run that fails later also counts towards the hour.
  lastUpdate_ = now;
  if (run.report()) return kVendorStopped;

  platform::Dictionary configuration;
  configuration.set("localRepository", platform::Value(places_.warehouse));
  configuration.set("certificateDirectory", platform::Value(platform::systemPath(kInstallFolder)));
  configuration.set("distributionDirectory", platform::Value(places_.distribution));
  configuration.set("cacheDirectory", platform::Value(places_.downloadFolder));
  configuration.set("repository", platform::Value(parts_.product.url));
  configuration.set("repository2", platform::Value(parts_.product.url2));
  configuration.set("repositoryName", platform::Value("qdds.live"));
  // Only the first GUID is used; an empty list, or a GUID that sanitizes to nothing, gives the
  // default identifier.
  const std::string guid =
      parts_.product.guids.empty() ? std::string() : AutoUpdateUtility::sanitizeGuid(parts_.product.guids.front());
  configuration.set("productIDs",
                    platform::Value(guid.empty() ? AutoUpdateUtility::defaultProductIdentifier() : guid));
  configuration.set("releaseTag", platform::Value(parts_.releaseTag ? parts_.releaseTag() : std::string()));
  configuration.set("localVersion", platform::Value(parts_.localVersion ? parts_.localVersion() : std::string()));
  if (proxy != nullptr) configuration.set("proxy", platform::Value(*proxy));
  configuration.set("credentials", platform::Value(platform::Dictionary{{"username", platform::Value(server.userName)},
                                                                       {"password", platform::Value(server.password)}}));
  if (!parts_.vendor) {
    setState(record, fp::kFRStateDownloadError, 8);
    return run.report() ? kVendorStopped : kVendorFailed;
  }
  auto download = parts_.vendor->make(configuration, record, run.context);
  setState(record, fp::kFRStatePreparingVendorDownload);
  if (run.report()) return kVendorStopped;
  const int result = download->startUpdate(run.abort, secondaryFollows);
  // The record is consulted before the result, so a cancel during the download is not mistaken for
  // a download error.
  if (record.state == fp::kFRStateCancelling || record.state == fp::kFRStateCancelled) {
    run.report();
    return kVendorStopped;
  }
  if (result != 0) {
    if (result == kVendorNewerLocally)
      setState(record, fp::kFRStateUpdateError, 1);
    else
      setState(record, fp::kFRStateDownloadError, 8);
    AutoUpdateUtility::logWithTimestamp("Error: " + download->stringFromResult(result));
    return run.report() ? kVendorStopped : kVendorFailed;
  }
  AutoUpdateUtility::logWithTimestamp("Download completed");
  setState(record, fp::kFRStateInstalling);
  // A cancel answered here ends the road before anything is installed.
  if (run.report()) return kVendorStopped;
  // Returns kVendorStopped, not kVendorFailed: the download has succeeded, and sync then sets
  // abort so that no secondary server is tried.
  const auto permissionsFailed = [&] {
    AutoUpdateUtility::logWithTimestamp("Error: permissions could not be set");
    setState(record, fp::kFRStateUpdateError, 4);
    run.report();
    return kVendorStopped;
  };
  if (setPermissions(places_.distribution)) return permissionsFailed();
  // Decided only after the download and its permissions; when nothing is new the unpacked
  // distribution is removed again.
  if (!download->requiresUpdate()) {
    AutoUpdateUtility::logWithTimestamp("Software is up-to-date");
    setState(record, fp::kFRStateUpToDate);
    run.report();
    mirror::removeItem(places_.distribution);
    return kVendorUpToDate;
  }
  AutoUpdateUtility::logWithTimestamp("Update started");
  // The earlier folder goes first so that the name is free for the rename, and permissions are
  // then set again on the moved tree.
  mirror::removeItem(places_.downloadFolder);
  mirror::renameItem(places_.distribution, places_.downloadFolder);
  if (setPermissions(places_.downloadFolder)) return permissionsFailed();
  InstallStep installation(run.context, parts_.product, places_, reaper_, run.abort);
  // 1 is a finished installation and 2 ends without another report. Any other value publishes the
  // record as the step left it and also stops the road.
  switch (installation.install(record)) {
    case 1:
      AutoUpdateUtility::logWithTimestamp("Update completed");
      return run.report() ? kVendorStopped : kVendorInstalled;
    case 2:
      return kVendorStopped;
    default:
      run.report();
      return kVendorStopped;
  }
}

void RefreshCycle::watchInstallation(const UpdateJob& job, WorkerContext& context) {
  const std::string statusFile = platform::systemPath(handoff::kStatusFilePlace);
  fp::FRStatusRecord record = job.status;
  // Gives the final state, or -1 when the wait was interrupted. No status file, or a word of 0
  // found at the first look, means nothing is left to follow and yields up to date.
  const auto outcome = [&]() -> std::int32_t {
    const auto status = readLauncherStatus(statusFile);
    if (!status) return fp::kFRStateUpToDate;
    if (status->word == 0) return fp::kFRStateUpToDate;
    if (status->word != handoff::kRunning) return fp::kFRStateUpdateError;
    // The launcher records INT_MAX first; without its lock it ended before an outcome.
    if (launcherLock(statusFile) != LockState::held) return fp::kFRStateUpdateError;
    while (launcherLock(statusFile) == LockState::held) {
      setState(record, fp::kFRStateInstalling);
      if (context.update(&record)) return -1;
      std::this_thread::sleep_for(kWaitStep);
    }
    // Read again because the word seen before the wait was kRunning; only a 0 written since then
    // counts as updated.
    const auto ended = readLauncherStatus(statusFile);
    return ended && ended->word == 0 ? fp::kFRStateUpdated : fp::kFRStateUpdateError;
  }();
  if (outcome < 0) {
    // A daemon that stops leaves the installation to the next start's watch;
    // a cancel forgets it.
    if (!context.stopRequested()) {
      ::unlink(statusFile.c_str());
      mirror::removeItem(places_.restartFolder);
    }
    return;
  }
  // Cause 3 marks an installation whose launcher left no good outcome; other states carry 0.
  setState(record, outcome, outcome == fp::kFRStateUpdateError ? 3 : 0);
  ::unlink(statusFile.c_str());
  // After an error the restart folder stays in place.
  if (outcome != fp::kFRStateUpdateError) mirror::removeItem(places_.restartFolder);
  context.update(&record);
}

}  // namespace refresh::cycle
