// QuarixInspectd, the scan daemon: loads the scanning engine and its threat
// data once, publishes the engine's version, starts on-access protection,
// offers the scanner service and serves from the main run loop until SIGTERM
// or SIGINT. Without threat data it tells the quarantine service why and
// idles, offering nothing. Exits with 0.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/DescriptorLimit.h"
#include "platform/system/IoPriority.h"
#include "platform/system/ThreadName.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/conductor/QMEConductor.h"
#include "scanserver/inspectd/EngineFailureText.h"
#include "scanserver/kextcontrol/KextRegistration.h"
#include "scanserver/kextcontrol/QMEKextControl.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "scanserver/scanservice/QMEScanXPCHandler.h"
#include "scanserver/session/QMEScanClient.h"
#include "scanserver/session/SessionCreator.h"
#include "scanserver/version/QMEQAVIVersion.h"

namespace {

constexpr const char* kTag = "start";
constexpr const char* kServerDidStartNotification = "com.quarix.scan.notification.serverdidstart";
constexpr const char* kEnableOnAccessVariable = "QUARIX_ENABLE_ON_ACCESS";

// Only the exact text "0" switches on-access protection off.
bool onAccessSwitchedOff() {
  const char* value = std::getenv(kEnableOnAccessVariable);
  return value && std::strcmp(value, "0") == 0;
}

// Tells the quarantine service, on every (re)connection, why there is no
// engine.
std::shared_ptr<foundation::QMEXPCClientHelper> reportEngineFailure(QAVI_RESULT result) {
  quarix_diagnostics(kTag, "Failed to initialize QAV: %08x", static_cast<unsigned>(result));
  auto helper = foundation::QMEXPCClientHelper::create();
  const std::string text = engineFailureText(result);
  helper->connectService(kQuarantineServiceName, qmSessionInterface(),
                         [text](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           if (proxy) logOnAccess(*proxy, text, false, {});
                         });
  return helper;
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  platform::nameCurrentThread("scan server main");
  platform::RunLoop& loop = platform::RunLoop::main();
  // SIGTERM and SIGINT end the daemon; the others are caught and do nothing.
  std::vector<platform::Watch> signals;
  for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGTERM}) {
    signals.push_back(loop.watchSignal(signo, [&loop](int received) {
      if (received == SIGTERM || received == SIGINT) loop.stop();
    }));
  }

  quarixlogger_open("scanserver", "com.quarix.scanserver");
  quarix_diagnostics(kTag, "Scan Server (ScanD) starting");

  auto creator = std::make_shared<SessionCreator>(loop);
  QMEScanXPCHandler scanner(foundation::QMEXPCServiceHelper::sharedHelper(), loop);

  // Each open held on access keeps a descriptor.
  const std::size_t descriptors = platform::raiseDescriptorLimit();
  quarix_diagnostics(kTag, "Descriptor limit: %zu", descriptors);

  // The daemon's reading (on access and on demand) gives way to the user's own.
  if (!platform::setProcessIoPriority(platform::IoClass::BestEffort, 7)) {
    const int error = errno;
    quarix_diagnostics(kTag, "Failed to set iopolicy (%d): %s", error, std::strerror(error));
  }

  platform::DistributedNotificationCenter::shared().post(kServerDidStartNotification);

  quarix_diagnostics(kTag, "Loading AV data");
  // The first context keeps the threat data loaded for every later one; it
  // lives as long as the process.
  static scanning_context firstContext;
  std::optional<platform::Dictionary> versionInfo;
  const QAVI_RESULT loaded = ic_qavi_init(&firstContext, 1, &versionInfo);

  std::shared_ptr<foundation::QMEXPCClientHelper> failureReport;
  std::shared_ptr<QMEQAVIVersion> version;
  std::shared_ptr<QMEConductor> conductor;
  std::unique_ptr<QMEKextControl> control;
  std::unique_ptr<KextRegistration> registration;
  if (loaded < 0) {
    failureReport = reportEngineFailure(loaded);
  } else {
    version = QMEQAVIVersion::create(versionInfo.value_or(platform::Dictionary{}), loop);
    quarix_diagnostics(kTag, "[%s:%u] The engine version: %s", quarix_srcbasename(__FILE__), __LINE__,
                       platform::Value(versionInfo.value_or(platform::Dictionary{})).description().c_str());
    quarix_diagnostics(kTag, "Completed loading AV data");
    version->logQaviInfo();
    // The clean client's rescans scan in this process.
    QMEScanClient::registerWithCleanClients(loop);

    if (onAccessSwitchedOff()) {
      control = std::make_unique<QMEKextControl>();
    } else {
      conductor = QMEConductor::initWithQaviVersionProvider(version, creator);
      // Once the loop runs; a conductor that fails to start is dropped, so
      // that the shutdown stops nothing.
      loop.post([&conductor] {
        conductor->start([&conductor](bool started) {
          if (started)
            quarix_diagnostics(kTag, "Started On-access protection within ScanD");
          else
            conductor.reset();
        });
      });
    }

    scanner.startService();
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Scan Server (ScanD) started!");
    quarix_diagnostics(kTag, "Scan Server (ScanD) started");

    // Without on-access protection the daemon still registers, in the
    // background: the kernel extension may never come.
    if (control) registration = std::make_unique<KextRegistration>(*control, loop, [](bool) {});
  }

  loop.run();

  if (!failureReport) scanner.stopService();
  if (conductor) conductor->stop();
  // The shared service helper is never destroyed: its queue, perhaps still
  // starting a service, is stopped while everything it uses is still here.
  foundation::QMEXPCServiceHelper::sharedHelper()->shutdown();
  conductor.reset();
  registration.reset();
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Scan Server (ScanD) stopped");
  quarixlogger_close();
  control.reset();
  version.reset();
  return 0;
}
