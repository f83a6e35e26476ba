/*
 * Runs one install or removal from the command line and returns its completion state. The words
 * are parsed and any password is taken out of them, then the process checks its own signature
 * before it builds a controller for its bundle. That controller is shared by the signal thread,
 * which can only ask it to stop, by the optional status service, which reports its state to a
 * wizard, and by the deployer, which does the work on the main thread. Signals must be blocked
 * before the first thread starts, and the service must be up before the deployer changes anything.
 */
#include "installer/stagerunner/StageRunnerMain.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "installer/deployer/Deployer.h"
#include "installer/statusservice/QMEInstallationStatusService.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/ProcessInfo.h"
#include "support/codesign/QMESigningValidator.h"

namespace fs = std::filesystem;

namespace installer {
namespace {


// SIGTERM asks the run to stop; one thread waits for it, so no handler
// touches the controller. SIGUSR2 ends that thread.
class CancelOnTerm {
 public:
  // The caller must have blocked both signals already: the new thread inherits that mask, and
  // sigwait needs its signals blocked. The controller must outlive this object, as the thread
  // keeps a reference to it.
  explicit CancelOnTerm(QMEInstallController& controller) {
    thread_ = std::thread([&controller] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGTERM);
      sigaddset(&set, SIGUSR2);
      for (;;) {
        int signo = 0;
        // sigwait returns an error number instead of setting errno; a failed wait is simply tried
        // again.
        if (sigwait(&set, &signo) != 0) continue;
        if (signo == SIGUSR2) return;
        QUARIX_INSTALLER_LOG("install notice", "Asked to stop (SIGTERM)");
        // This only sets a flag for the run to look at. The loop then goes on, so a second SIGTERM
        // is taken here too and does not kill the process.
        controller.cancelInstallation();
      }
    });
  }
  // The signal goes to this one thread. Being blocked there, it stays pending if the thread has
  // not reached sigwait yet, so the join cannot miss it.
  ~CancelOnTerm() {
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace

// Unknown words are skipped, and of several actions the last one wins: "--install --remove"
// removes. A "--tamper_password" at the very end has no value and is ignored.
StageRunnerArguments parseStageRunnerArguments(const std::vector<std::string>& arguments) {
  StageRunnerArguments parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--install") parsed.action = StageRunnerArguments::Action::Install;
    else if (a == "--remove") parsed.action = StageRunnerArguments::Action::Remove;
    else if (a == "--force_remove") parsed.action = StageRunnerArguments::Action::ForceRemove;
    else if (a == "--ui") parsed.ui = true;
    else if (a == "--tamper_password" && i + 1 < arguments.size()) {
      // Advancing i consumes the value, so a password that reads "--install" is not taken for an
      // action. For "--remove --tamper_password -" the match is at i = 1 and the value at i = 2.
      const std::string& value = arguments[++i];
      if (value == "-") parsed.tamperPasswordFromStandardInput = true;
      else parsed.tamperPassword.emplace(value);
    }
  }
  return parsed;
}

// Reads one byte at a time so that nothing after the line end is taken from the descriptor. The
// end of input also ends the line, so empty input gives an empty password, not nullopt.
std::optional<platform::SecretText> readTamperPasswordLine(int fd) {
  platform::SecretText line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0 || c == '\n') break;
    // Tested after the line end, so 1024 bytes followed by a newline still pass, while a 1025th
    // byte fails the whole read.
    if (line.size() == kMaximumTamperPasswordBytes) return std::nullopt;
    line.append(std::string_view(&c, 1));
  }
  c = 0;
  return line;
}

std::string bundleOfDeployer(const std::string& executablePath) {
  // "<bundle>/Contents/MacOS/tools/StageRunner", or in some receipts
  // "<bundle>/Contents/MacOS/StageRunner".
  fs::path folder = fs::path(executablePath).parent_path();
  // With "/b/Q.app/Contents/MacOS/tools/StageRunner" this step leaves "/b/Q.app/Contents/MacOS";
  // without "tools" the folder is that already. Two more parents give "/b/Q.app". Only the text of
  // the path is used, not the disk.
  if (folder.filename() == "tools") folder = folder.parent_path();
  return folder.parent_path().parent_path().string();
}

int stageRunnerMain(int argc, char** argv) {
  // Before any thread starts, so SIGTERM reaches only the waiting thread.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  // SIGUSR2 is blocked as well, because its default action would end the process instead of the
  // waiting thread.
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  quarixlogger_open("StageRunner", "install");

  std::vector<std::string> words(argv + 1, argv + argc);
  auto arguments = parseStageRunnerArguments(words);
  // These strings are copies of argv and may hold a literal password, so they are wiped too, but
  // only after parsing has read them.
  for (auto& word : words) platform::wipeBytes(word.data(), word.size());
  // A literal password leaves the command line others read as soon as it is taken.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--tamper_password" && std::string_view(argv[i + 1]) != "-")
      platform::wipeBytes(argv[i + 1], std::strlen(argv[i + 1]));
  if (arguments.tamperPasswordFromStandardInput) {
    // Standard input replaces a literal password given on the same command line, even when the
    // read fails. A failed read is logged and a removal then goes on with no password.
    arguments.tamperPassword = readTamperPasswordLine(STDIN_FILENO);
    if (!arguments.tamperPassword)
      QUARIX_INSTALLER_LOG("install error", "No tamper protection password of at most %zu bytes on standard input",
                           kMaximumTamperPasswordBytes);
  }
  if (arguments.action == StageRunnerArguments::Action::None) {
    std::fprintf(stderr, "usage: StageRunner --install | --remove | --force_remove [--ui]\n");
    return 1;
  }
  // The bundle is the one holding the running image, wherever the caller stands.
  auto self = platform::processExecutablePath(::getpid());
  // Tested before the controller exists, so a damaged deployer leaves without starting a thread or
  // touching the system.
  if (!self || !support::QMESigningValidator::isSignedProcessValid(::getpid())) {
    QUARIX_INSTALLER_LOG("install error", "The deployer's own signature does not hold");
    return installer::kDamagedInstallerState;
  }
  std::error_code ec;
  // Links are resolved because this string is also the object of the service's notifications, the
  // same form that WorkingBundle::resolvedPath gives the wizard.
  const std::string bundle = fs::canonical(bundleOfDeployer(*self), ec).string();
  QMEInstallController controller(bundle);
  // Declared after the controller, so its thread is joined before the controller goes.
  CancelOnTerm cancel(controller);

  std::unique_ptr<QMEInstallationStatusService> service;
  if (arguments.ui) {
    service = std::make_unique<QMEInstallationStatusService>(QMEInstallationStatusService::makeServiceName(), controller);
    // Set before the server thread starts, because the controller keeps the observer in a plain
    // field without a lock.
    controller.setStateObserver([&service](int) { service->stateUpdatedNotification(); });
    service->startServer();
    // A wizard that cannot see the run gets no run.
    if (!service->waitForSetUp()) {
      QUARIX_INSTALLER_LOG("install error", "The status service could not be registered; nothing was changed");
      controller.setMainThreadComplete(true);
      return 1;
    }
  }

  SystemctlControl systemctl;
  DeployerOptions options;
  options.services = &systemctl;
  options.units = systemUnitPlacement();
  Deployer deployer(bundle, controller, options);
  int state = 1;
  switch (arguments.action) {
    case StageRunnerArguments::Action::Install: state = deployer.install(); break;
    case StageRunnerArguments::Action::Remove: state = deployer.remove(false, arguments.tamperPassword); break;
    case StageRunnerArguments::Action::ForceRemove: state = deployer.remove(true, arguments.tamperPassword); break;
    case StageRunnerArguments::Action::None: break;
  }
  // From here on getCurrentState treats a state that is still active as a failure, so this must
  // come after the deployer has returned.
  controller.setMainThreadComplete(true);
  if (service) {
    // The wizard reads the final state, then sends shutdownService; one that
    // never does costs at most this long.
    long seconds = std::strtol(platform::installSetting("installer", "StatusLingerSeconds", "300").c_str(), nullptr, 10);
    // Zero, a negative number, text without a number (strtol gives 0) and anything above 300
    // become 300; "60" stays 60.
    if (seconds <= 0 || seconds > 300) seconds = 300;
    const auto linger = std::chrono::seconds(seconds);
    if (!service->waitForServiceCompletion(linger))
      QUARIX_INSTALLER_LOG("install notice", "No wizard ended the status service; ending it");
    // Ends the service and joins its thread while the controller it refers to still exists.
    service.reset();
  }
  return state;
}

}  // namespace installer
