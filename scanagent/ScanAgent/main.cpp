// QuarixSweeper, the on-demand scan agent: runs the one stored scan its
// argument names, from its walk to its completion record, then exits.
//
//   QuarixSweeper SCAN_IDENTIFIER
//
// The exit status is 0 in every case.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/runloop/RunLoop.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/SleepInhibitor.h"
#include "platform/system/ThreadName.h"
#include "scanagent/ScanAgent/LoadScan.h"
#include "scanagent/ScanAgent/QMEScanRunner.h"
#include "scanagent/ScanClient/QMEScanClient.h"
#include "scanserver/kextcontrol/KextRegistration.h"
#include "scanserver/kextcontrol/QMEKextControl.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kRegistrationWait = std::chrono::milliseconds(200);
constexpr auto kLoopSlice = std::chrono::seconds(1);
constexpr const char* kAssertionName = "Quarix On-Demand Scan";

// The process's one runner, for the exception handler; set once, before
// the SIGTERM watch exists.
std::atomic<scanagent::QMEScanRunner*> runner{nullptr};

std::string describe(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// An exception no callback or thread of ours caught (ours catch their own
// and still end the scan through its end sequence): its line and the stop
// request, then the process ends, its diagnostics drained.
[[noreturn]] void exceptionHandler() {
  const std::string text = describe(std::current_exception());
  quarix_diagnostics("DEBUG", "Unhandled exception received: %s", text.c_str());
  if (auto* current = runner.load()) current->abort();
  quarix_diagnostics_final();
  std::abort();
}

// Step 4: the loop turns until the registration answers, or at most 200 ms;
// a registration still retrying goes on in the background. Over fanotify the
// scan daemon's own group is the control: the agent registers nothing.
std::unique_ptr<KextRegistration> registerWithKext(QMEKextControl& control, platform::RunLoop& loop) {
  // A late answer still arrives on the loop, after this function has returned.
  auto answered = std::make_shared<bool>(false);
  auto registration = std::make_unique<KextRegistration>(control, loop, [answered](bool) { *answered = true; });
  loop.runUntil(Clock::now() + kRegistrationWait, [&answered] { return *answered; });
  return registration;
}

bool kextOverFanotify() { return platform::installSetting("kext", "Backend", "device") == "fanotify"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::signal(SIGPIPE, SIG_IGN);
  platform::nameCurrentThread("scan agent main");
  scanagent::QMEScanClient::registerWithCleanClients();
  std::set_terminate(exceptionHandler);

  auto scan = scanagent::loadScan(argv[1]);
  if (!scan) return 0;

  platform::RunLoop& loop = platform::RunLoop::main();
  std::unique_ptr<QMEKextControl> control;
  std::unique_ptr<KextRegistration> registration;
  if (!kextOverFanotify()) {
    control = std::make_unique<QMEKextControl>();
    registration = registerWithKext(*control, loop);
  }

  // Without logind the scan runs all the same.
  auto sleepInhibitor = platform::SleepInhibitor::create(kAssertionName, "An on-demand scan is running");

  std::shared_ptr<scanagent::QMEScanRunner> owner = scanagent::QMEScanRunner::start(std::move(scan));
  runner = owner.get();

  // A SIGTERM before this point ends the process (the diagnostics library
  // drains its lines first); from here on it stops the scan, which still
  // writes its log summary and completion record.
  platform::Watch terminate = loop.watchSignal(SIGTERM, [&owner](int) {
    quarix_diagnostics("DEBUG", "Scan terminated by SIGTERM");
    owner->abort();
  });

  while (!owner->scanFinished()) loop.runUntil(Clock::now() + kLoopSlice);

  sleepInhibitor.reset();
  if (registration) registration->cancel();
  // The process ends here, once its diagnostics are out: the runner and its
  // helpers are never torn down, as a thread of theirs (a rescan waiting for
  // the service) may be blocked.
  quarix_diagnostics_final();
  std::_Exit(0);
}
