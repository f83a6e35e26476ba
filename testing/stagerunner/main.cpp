// quarix_stagerunner: a package deployer that follows a script, for the
// install launcher's and the wizards' tests. It reads the script
// "StageRunner.script" beside its own image (its callers give it an empty
// environment), one command a line:
//   record PATH    writes its arguments, environment, folder, user ids and
//                  what its standard input holds to PATH
//   state N        sets the run state (a notification with --ui)
//   progress N     sets the progress
//   pause MS       waits
//   output BYTES   writes that many bytes to standard output
//   silence        with --ui: serves and announces nothing
//   noshutdown     with --ui: keeps running after the script until killed
//   signal N       raises signal N
//   exit N         ends with status N (default: the last state)
//   shutdown PATH  with --ui: writes "shutdown" to PATH when a client's
//                  shutdownService ended the service
// With --ui it serves the installation status service around its scripted
// controller, and at the end waits for shutdownService.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/statusservice/QMEInstallationStatusService.h"
#include "platform/system/ProcessInfo.h"

extern char** environ;

namespace {

void record(const std::string& path, int argc, char** argv) {
  std::ofstream out(path, std::ios::trunc);
  for (int i = 0; i < argc; ++i) out << "arg " << argv[i] << "\n";
  for (char** e = environ; e && *e; ++e) out << "env " << *e << "\n";
  std::error_code ec;
  out << "cwd " << std::filesystem::current_path(ec).string() << "\n";
  out << "uid " << ::getuid() << " euid " << ::geteuid() << "\n";
  out << "sid " << ::getsid(0) << " pid " << ::getpid() << "\n";
  char buffer[64];
  const ssize_t n = ::read(0, buffer, sizeof buffer);
  out << "stdin " << n << "\n";
  char target[256] = {};
  const ssize_t t = ::readlink("/proc/self/fd/1", target, sizeof target - 1);
  out << "stdout " << (t > 0 ? target : "?") << "\n";
  out << "end\n";
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  bool ui = false;
  for (int i = 1; i < argc; ++i) ui = ui || std::string(argv[i]) == "--ui";
  auto self = platform::processExecutablePath(::getpid());
  std::ifstream scriptFile(std::filesystem::path(self.value_or("")).parent_path() / "StageRunner.script");
  std::vector<std::string> script;
  for (std::string line; std::getline(scriptFile, line);) script.push_back(line);
  bool silence = false;
  bool noShutdown = false;
  for (const auto& line : script) {
    silence = silence || line == "silence";
    noShutdown = noShutdown || line == "noshutdown";
  }

  const std::string bundle = std::filesystem::path(self.value_or("")).parent_path().parent_path().parent_path().parent_path();
  QMEInstallController controller(bundle);
  std::unique_ptr<QMEInstallationStatusService> service;
  if (ui && !silence) {
    service = std::make_unique<QMEInstallationStatusService>(QMEInstallationStatusService::makeServiceName(), controller);
    controller.setStateObserver([&service](int) { service->stateUpdatedNotification(); });
    service->startServer();
    if (!service->waitForSetUp()) return 1;
  }
  std::optional<int> exitCode;
  for (const auto& line : script) {
    std::istringstream words(line);
    std::string command, argument;
    words >> command;
    std::getline(words >> std::ws, argument);
    if (command == "record") {
      record(argument, argc, argv);
    } else if (command == "state") {
      controller.setInstallerState(std::atoi(argument.c_str()));
    } else if (command == "progress") {
      controller.setProgress(std::atoll(argument.c_str()));
    } else if (command == "pause") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(argument.c_str())));
    } else if (command == "output") {
      std::string chunk(4096, 'x');
      for (long long left = std::atoll(argument.c_str()); left > 0; left -= 4096) {
        const size_t n = static_cast<size_t>(std::min<long long>(left, 4096));
        if (::write(1, chunk.data(), n) < 0) break;
      }
    } else if (command == "signal") {
      ::raise(std::atoi(argument.c_str()));
    } else if (command == "exit") {
      exitCode = std::atoi(argument.c_str());
    }
  }
  controller.setMainThreadComplete(true);
  if (noShutdown)
    for (;;) ::pause();
  if (service && service->waitForServiceCompletion(std::chrono::seconds(300))) {
    for (const auto& line : script)
      if (line.rfind("shutdown ", 0) == 0) std::ofstream(line.substr(9)) << "shutdown\n";
  }
  service.reset();
  return exitCode.value_or(controller.installerState());
}
