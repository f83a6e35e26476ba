// QuarixPolicyd, the configuration daemon: creates the preference domains,
// publishes them over distributed objects 0.1 s after its run loop starts,
// announces itself 1.0 s after, and serves until SIGTERM or SIGINT.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include "configd/featurefeedback/QAVFeatureFeedback.h"
#include "configd/policyd/PolicydDomains.h"
#include "configd/policyd/PolicydInstance.h"
#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"
#include "configd/qxl/QAVQXLConfiguration.h"
#include "configd/smalldomains/QMEHelmPreferences.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  platform::RunLoop& loop = platform::RunLoop::main();
  // Before anything writes a diagnostics line: that library takes these
  // signals only while nobody has, and would end the process without the
  // shutdown below.
  auto terminate = loop.watchSignal(SIGTERM, [&](int) { loop.stop(); });
  auto interrupt = loop.watchSignal(SIGINT, [&](int) { loop.stop(); });

  // OpenSSL 3 initialises itself on first use.
  quarixlogger_open("QuarixPolicyd", "com.quarix.deskguard");

  // One daemon per machine: a second one would rewrite the files, keychains
  // and reports the first one owns.
  const configd::PolicydInstance instance = configd::PolicydInstance::claim();
  if (instance.outcome == configd::PolicydInstance::Outcome::AlreadyRunning) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "QuarixPolicyd is already running");
    quarixlogger_close();
    return 1;
  }
  if (instance.outcome == configd::PolicydInstance::Outcome::Unavailable) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't lock %s (%s); starting without it",
               configd::kPolicydLockName, std::strerror(instance.error));
  }

  auto domains = configd::makePolicydDomains(platform::makeSystemNetworkState(), loop);
  loop.postAfter(std::chrono::milliseconds(100), [&] {
    for (auto& domain : domains) {
      if (!domain->publishService(loop)) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't publish %s", domain->serviceName().c_str());
      }
    }
  });
  const auto domain = [&](const char* className) { return &configd::policydDomain(domains, className); };
  auto feedback = std::make_unique<QAVFeatureFeedback>(
      domain("QAVCommonPreferences"), domain("QAVDeviceControlPreferences"), domain("QAVUpdatePreferences"),
      domain("QAVWebControlPreferences"), domain("QMEHeartbeatPreferences"), domain("QMEScansPreferences"),
      domain("QMEHelmPreferences"));
  auto qxl =
      std::make_unique<QAVQXLConfiguration>(configd::policydDomain(domains, "QAVCommonPreferences"), &loop);
  qxl->createConfiguration();
  feedback->startThread();
  auto status = std::make_unique<QMEConfigDServerStatusNotificationDispatch>(loop, [&domains] {
    platform::Array unwritten;
    for (const auto& d : domains) {
      if (d->preferenceFileBehind()) unwritten.emplace_back(d->serviceIdentifier());
    }
    return unwritten;
  });
  loop.postAfter(std::chrono::seconds(1), [&] { status->postDidStartNotification(); });

  loop.run();

  status->postWillShutdownNotification();
  QAVUpdatePreferences::removeKeychainCallback();
  QMEHelmPreferences::removeKeychainCallback();
  // What uses the domains goes before them; the reporter's thread ends first.
  feedback.reset();
  qxl.reset();
  status.reset();
  domains.clear();
  quarixlogger_close();
  // What the start-up and the domains wrote reaches the diagnostics log.
  quarix_diagnostics_final();
  return 0;
}
