/*
 * Installs a downloaded package and reports the outcome through the shared status record. The
 * download is verified first, then the launcher runs as a child process that is polled, so that
 * the record can be published and a stop noticed meanwhile. Failures after the checks go through
 * one path that sets the error state and removes the manifest and catalogue. On an abort the child
 * is not killed but passed to the reaper, which collects it later.
 */
#include "updated/cycle/InstallStep.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Calendar.h"
#include "updatetools/handoff/Handoff.h"
#include "updated/cycle/LastUpdated.h"
#include "updated/cycle/Launcher.h"
#include "updated/daemon/Exit.h"
#include "updated/verifier/PackageVerifier.h"

namespace refresh::cycle {
namespace {

namespace fs = std::filesystem;
namespace fp = frprotocol;

constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr int kCauseLauncher = 0;
constexpr int kCauseVerification = 1;

}  // namespace

std::vector<std::string> launcherInputs(const std::string& package) {
  // Candidates are computed below a stand-in root and made relative again.
  const fs::path base("/");
  std::vector<std::string> inputs;
  // Taking the root off again turns a candidate such as "/a/b.app" into "a/b.app", a path below
  // the download folder.
  for (const std::string& candidate : handoff::candidateBundles((base / package).string()))
    inputs.push_back(fs::path(candidate).lexically_relative(base).generic_string());
  for (const char* name : mirror::kManagementAgentFiles)
    inputs.push_back(std::string(mirror::kManagementAgentFolder) + name);
  return inputs;
}

void forgetDownload(const CachePlaces& places, const ProductDescription& product) {
  ::unlink((places.downloadFolder + "/" + verifier::MANIFEST_FILE).c_str());
  ::unlink((places.downloadFolder + "/" + product.catalog).c_str());
}

bool setPermissions(const std::string& folder) {
  std::error_code error;
  fs::recursive_directory_iterator walk(folder, error);
  if (error) return true;
  for (; walk != fs::recursive_directory_iterator(); walk.increment(error)) {
    // A failed increment also moves the iterator to the end, so such an error usually leaves the
    // loop and is reported by the return below it.
    if (error) return true;
    if (walk->is_symlink(error)) continue;  // a mode is never set through a link
    if (::chmod(walk->path().c_str(), 0755) != 0) return true;
  }
  return static_cast<bool>(error);
}

int InstallStep::fail(fp::FRStatusRecord& record, std::int32_t cause) {
  record.state = fp::kFRStateUpdateError;
  // Cleared as a whole first, so that nothing of the previous state's information stays beside the
  // cause.
  std::memset(&record.information, 0, sizeof record.information);
  record.information.updateError = cause;
  forgetDownload(places_, product_);
  return -1;
}

int InstallStep::install(fp::FRStatusRecord& record) {
  const std::string installFolder = platform::systemPath(kInstallFolder);
  // Must come before the launcher starts: a package that does not pass is never handed to it.
  if (!verifier::fr_verify_package(places_.downloadFolder, installFolder, launcherInputs(product_.package)))
    return fail(record, kCauseVerification);

  const std::string packagePath = places_.downloadFolder + "/" + product_.package;
  if (packagePath.size() >= handoff::kMaxPackagePath)
    log_and_exit(kSetupFailure, "fr_update_trigger: CFStringGetCString failed");
  const std::string statusFile = platform::systemPath(handoff::kStatusFilePlace);
  // Must precede the start: a launcher adopted in an earlier cycle may end at any time, and the
  // reaper would then delete the status file that the new one uses.
  reaper_.launcherStarting();
  const pid_t launcher = startLauncher(platform::systemPath(kLauncherPath), packagePath);
  if (launcher < 0) log_and_exit(errno, "fr_update_trigger fork");

  int status = 0;
  for (;;) {
    // Asked before waitpid on each turn, so an abort wins even when the launcher has just ended;
    // the reaper then collects it.
    if (context_.update(&record)) {
      // The launcher goes on; a daemon that stops keeps its status file for
      // the watch at the next start, a cancelled job has no use for it.
      reaper_.adopt(launcher, context_.stopRequested());
      abort_ = 1;
      return 2;
    }
    const pid_t waited = ::waitpid(launcher, &status, WNOHANG);
    if (waited == launcher) break;
    // An interrupted wait is tried again. After any other error the exit status cannot be learned,
    // so the installation counts as failed.
    if (waited < 0 && errno != EINTR) {
      ::unlink(statusFile.c_str());
      return fail(record, kCauseLauncher);
    }
    std::this_thread::sleep_for(kWaitStep);
  }
  ::unlink(statusFile.c_str());
  // A launcher ended by a signal has no exit code and counts as failed as well.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(record, kCauseLauncher);
  // The package is already installed here, so a date that cannot be written is logged and the
  // result stays 1.
  if (!writeLastUpdated(platform::longStyleDateTime(std::time(nullptr))))
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "fr_update_trigger: LastUpdated could not be written");
  record.state = fp::kFRStateUpdated;
  std::memset(&record.information, 0, sizeof record.information);
  return 1;
}

}  // namespace refresh::cycle
