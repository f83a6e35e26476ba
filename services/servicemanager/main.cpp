// QuarixServiceManager, the service manager: the XPC endpoint broker
// "com.quarix.common.servicemanager", the user-interface server that starts
// stored scans, the scheduler of stored scans and, where the kernel
// extension's device protocol is in use, its key server. Runs until SIGTERM;
// prints "ready" once it serves.
//
//   QuarixServiceManager [--key-server <hex>]
//
// The key comes from the option, else from the install setting
// "servicemanager"/"KextKey" (hexadecimal); without one no key server runs.
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"
#include "platform/codec/Hex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/settings/InstallSettings.h"
#include "platform/xpc/Listener.h"
#include "services/common/ServiceMain.h"
#include "services/servicemanager/EndpointRegistry.h"
#include "services/servicemanager/KeyServer.h"
#include "services/servicemanager/ScanLauncher.h"
#include "services/servicemanager/ScanScheduler.h"
#include "services/servicemanager/UserInterfaceServer.h"

namespace {

// The install setting is read first and the option replaces it. With several options the last one
// wins, and a trailing --key-server without a value is ignored because the loop stops at the last
// but one argument. An empty option value also replaces the setting, so it turns the key server
// off.
std::optional<platform::Data> keyFrom(int argc, char** argv) {
  std::optional<std::string> text = platform::installSetting("servicemanager", "KextKey");
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--key-server") == 0) text = argv[i + 1];
  if (!text || text->empty()) return std::nullopt;
  return platform::hexDecode(*text);
}

// Passed to both the endpoint registry and the key server, so their lines share the "xpc"
// category.
void report(const std::string& line) { QuarixDiagnostics("xpc", line); }

}  // namespace

int main(int argc, char** argv) {
  const std::optional<platform::Data> key = keyFrom(argc, argv);
  // Declared outside the two lambdas because the first fills these objects and the second releases
  // them; they must live until runService returns.
  std::shared_ptr<platform::xpc::Listener> listener;
  std::shared_ptr<platform::xpc::ListenerDelegate> registry;  // the listener holds its delegate weakly
  std::shared_ptr<servicemanager::ScanLauncher> launcher;
  std::unique_ptr<servicemanager::UserInterfaceServer> userInterface;
  std::unique_ptr<servicemanager::KeyServer> keyServer;
  std::unique_ptr<servicemanager::ScanScheduler> scheduler;
  return services::runService(
      "QuarixServiceManager", "com.quarix.servicemanager",
      [&] {
        registry = servicemanager::EndpointRegistry::delegateFor(std::make_shared<servicemanager::EndpointRegistry>(
            servicemanager::EndpointRegistry::Options{nullptr, true}, report));
        listener = platform::xpc::Listener::createWithMachServiceName(foundation::kServiceManagerServiceName);
        // Without its Mach service name the broker can't be reached, so this failure ends the
        // start. Nothing after it has been created yet.
        if (!listener) {
          std::cerr << "the service manager's name is in use" << std::endl;
          return false;
        }
        // The delegate goes in before resume(), so the first connection already finds it.
        listener->setDelegate(registry);
        listener->resume();

        launcher = std::make_shared<servicemanager::ScanLauncher>(servicemanager::ScanLauncher::defaultAgentPath());
        userInterface = std::make_unique<servicemanager::UserInterfaceServer>(launcher);
        // Unlike the listener's name, a taken name here is only reported: the broker and the
        // scheduler still run. The key server below is treated the same way.
        if (!userInterface->serve()) quarix_diagnostics("start", "the user-interface server's name is in use");
        if (key) {
          keyServer = std::make_unique<servicemanager::KeyServer>(report);
          if (!keyServer->serve(*key)) quarix_diagnostics("start", "the key server's name is in use");
        }
        scheduler = std::make_unique<servicemanager::ScanScheduler>(
            platform::RunLoop::main(), servicemanager::ScanScheduler::configuredClock(),
            servicemanager::ScanScheduler::storedScans,
            [launcher = launcher](const std::string& identifier) { launcher->launch(identifier); });
        // Started after the launcher exists; the callback keeps its own share of it.
        scheduler->start();
        // The notification and "ready" come last, once the listener is resumed and both servers
        // have been tried, so whoever waits for either can connect at once.
        platform::DistributedNotificationCenter::shared().post(foundation::kServiceManagerDidStartNotification);
        std::cout << "ready" << std::endl;
        return true;
      },
      [&] {
        // The scheduler goes first, so it starts no more scans while the rest is taken down. The
        // launcher follows the objects that hold a share of it. Resetting an empty pointer does
        // nothing, but the listener is null when its name was taken and needs the test.
        scheduler.reset();
        userInterface.reset();
        keyServer.reset();
        launcher.reset();
        if (listener) listener->invalidate();
      });
}
