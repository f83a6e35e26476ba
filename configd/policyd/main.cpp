// QuarixPolicyd, the configuration daemon: creates the preference domains,
// publishes them over distributed objects 0.1 s after its run loop starts,
// announces itself 1.0 s after, and serves until SIGTERM.

#include <chrono>
#include <csignal>
#include <memory>

#include "configd/featurefeedback/QAVFeatureFeedback.h"
#include "configd/policyd/PolicydDomains.h"
#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"
#include "configd/qxl/QAVQXLConfiguration.h"
#include "configd/smalldomains/QMEHelmPreferences.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "foundation/logger/Logger.h"
#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  quarixlogger_open("QuarixPolicyd", "com.quarix.deskguard");
  platform::RunLoop& loop = platform::RunLoop::main();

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
  QAVQXLConfiguration qxl(configd::policydDomain(domains, "QAVCommonPreferences"), &loop);
  qxl.createConfiguration();
  feedback->startThread();
  QMEConfigDServerStatusNotificationDispatch status(loop);
  loop.postAfter(std::chrono::seconds(1), [&] { status.postDidStartNotification(); });

  auto terminate = loop.watchSignal(SIGTERM, [&](int) { loop.stop(); });
  loop.run();

  status.postWillShutdownNotification();
  QAVUpdatePreferences::removeKeychainCallback();
  QMEHelmPreferences::removeKeychainCallback();
  feedback.reset();  // its thread ends before the domains go
  domains.clear();
  quarixlogger_close();
  return 0;
}
