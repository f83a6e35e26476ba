// quarix-scan-tool: stores and follows on-demand scans as the user-interface
// server does, for scripts that run the scan agent by hand.
//
//   quarix-scan-tool store ID FOLDER MOVEFOLDER
//       stores a User scan of FOLDER for the running user (threats move to
//       MOVEFOLDER, adware is removed, archives are opened); prints "stored ID"
//   quarix-scan-tool watch ID SECONDS
//       prints "listening", then a line for each change the scan's progress
//       notifications show, until one says it has finished (or SECONDS pass)
//   quarix-scan-tool record ID
//       prints the scan's completion record, "KEY = VALUE" a line
//   quarix-scan-tool launch ID
//       asks the service manager to start the scan, as the user-interface
//       server's Finder item scan does; prints "launched ID"
//
// Ends with 1 when the configuration daemon does not take or answer it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanObject.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/distobj/QuarixDistantObject.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "services/servicemanager/UserInterfaceServer.h"

namespace {

using platform::Dictionary;
using platform::Value;

constexpr const char* kSender = "com.quarix.component.gui";
constexpr const char* kProgress = "com.quarix.scan.progress";

int usage() {
  std::cerr << "usage: quarix-scan-tool store ID FOLDER MOVEFOLDER | watch ID SECONDS | record ID | launch ID\n";
  return 2;
}

int store(const std::string& id, const std::string& folder, const std::string& moveFolder) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(id);
  scan->setScanName("Sample scan");
  scan->setScanOwnerUID(::getuid());
  scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
  scan->setScanItems({foundation::ScanItem::make(folder)});
  scan->setScanOptions(Dictionary{
      {std::string(foundation::scanOptionPUA), Value(true)},
      {std::string(foundation::scanOptionRemovePUA), Value(true)},
      {std::string(foundation::scanOptionArchives), Value(true)},
      {std::string(foundation::scanThreatAction), Value(std::string(foundation::scanThreatActionMove))},
      {std::string(foundation::scanThreatMoveFolder), Value(moveFolder)}});
  auto archive = foundation::scanObjectArchive(*scan);
  if (!archive) return 1;
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  scans->setObject(Value(std::move(*archive)), "Scan", Value(kSender));
  if (!scans->objectForKey(id).isDictionary()) return 1;
  std::cout << "stored " << id << std::endl;
  return 0;
}

int watch(const std::string& id, int seconds) {
  platform::Mutex mutex;
  platform::CondVar changed;
  bool finished = false;
  std::string last;
  auto token = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kProgress), [&](const platform::Notification& n) {
        const Value* scanId = n.userInfo.find("ScanId");
        if (scanId && scanId->stringValue() != id) return;
        const auto text = [&](const char* key) {
          const Value* value = n.userInfo.find(key);
          return value ? value->description() : std::string("-");
        };
        const std::string line = "  files " + text("FilesScanned") + " of " + text("FilesTotal") + ", threats " +
                                 text("ThreatsFound") + ", current " + text("CurrentFile") + ", finished " +
                                 text("Finished");
        platform::MutexLock lock(mutex);
        // Four a second: only the changes are shown.
        if (line != last) std::cout << line << std::endl;
        last = line;
        const Value* done = n.userInfo.find("Finished");
        if (done && done->boolValue()) {
          finished = true;
          changed.notifyAll();
        }
      });
  std::cout << "listening" << std::endl;
  platform::MutexLock lock(mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!finished && std::chrono::steady_clock::now() < deadline) changed.waitFor(mutex, std::chrono::milliseconds(250));
  return finished ? 0 : 1;
}

int record(const std::string& id) {
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  const Value found = scans->objectForKey(id + "-results");
  if (!found.isDictionary()) return 1;
  for (const auto& [key, value] : *found.asDictionary())
    std::cout << key << " = " << (value.asString() ? *value.asString() : value.description()) << std::endl;
  return 0;
}

int launch(const std::string& id) {
  (void)servicemanager::serviceManagerUserInterfaceProtocol();
  QuarixDistantObject manager(servicemanager::kUserInterfaceServerName, servicemanager::kUserInterfaceProtocolName,
                              std::nullopt);
  if (!manager.isProxyValid()) return 1;
  manager.forwardInvocation(servicemanager::kLaunchScanSelector, {Value(id)});
  std::cout << "launched " << id << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "store" && argc == 5) return store(argv[2], argv[3], argv[4]);
  if (command == "watch" && argc == 4) return watch(argv[2], std::atoi(argv[3]));
  if (command == "record" && argc == 3) return record(argv[2]);
  if (command == "launch" && argc == 3) return launch(argv[2]);
  return usage();
}
