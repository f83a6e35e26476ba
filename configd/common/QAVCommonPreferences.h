#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "configd/networkstatus/QMENetworkStatusInfo.h"
#include "configd/settings/QAVGlobalSettings.h"
#include "platform/core/Mutex.h"
#include "platform/network/NetworkState.h"

// The preference domain shared by the whole product (com.quarix.qav):
// on-access scanning, logging, messaging and alerts, live protection, web and
// tamper protection, feature-usage counters, the product's version and
// edition, and the active network connections its monitor reports.
//
// Threads: as its base; the network monitor is started, reports and is
// stopped on the main run loop; `stringForKey` of the customer identifier may
// also come from the feature-usage thread. `networkMonitor` is atomic.
class QAVCommonPreferences : public QAVGlobalSettings {
 public:
  ~QAVCommonPreferences() override;

  platform::Dictionary defaults() override;
  // The customer identifier: 32 lower-case hexadecimal digits, or "".
  static std::string customerID();
  // A new machine identifier: 32 lower-case hexadecimal digits.
  static std::string machineID();
  // The edition code of the installed product ("he", "che", "saas", "opm-sa", "opm" or "").
  static std::string productVariant();

  // Re-derives the customer identifier first when asked for it.
  platform::Value stringForKey(const std::string& key) override;

  // Takes over the on-access and the web-protection files; true when both
  // were absent or taken over.
  bool preConfiguration();
  // Takes over one file: the listed keys it has, in the list's order.
  bool validatePreConfig(const std::filesystem::path& path, const std::vector<std::string>& keys);

  // Creates the network monitor and stores what it reports.
  void startMonitoringForNetworkConnections();
  std::shared_ptr<QMENetworkStatusInfo> networkMonitor() const QX_EXCLUDES(monitorLock_);
  void setNetworkMonitor(std::shared_ptr<QMENetworkStatusInfo> monitor) QX_EXCLUDES(monitorLock_);

 protected:
  friend class QAVGlobalSettings;  // create<QAVCommonPreferences>
  QAVCommonPreferences(std::string serviceName, std::string identifier, std::string startNotification,
                       std::shared_ptr<platform::NetworkState> networkState,
                       platform::RunLoop& loop = platform::RunLoop::main());

 private:
  std::shared_ptr<platform::NetworkState> networkState_;
  platform::RunLoop& loop_;
  mutable platform::Mutex monitorLock_;
  std::shared_ptr<QMENetworkStatusInfo> _networkMonitor QX_GUARDED_BY(monitorLock_);
};

// The on-access and web-protection pre-configuration files and their keys.
extern const char* const kQAVOnAccessPreConfigPath;
extern const char* const kQAVWebProtectionPreConfigPath;
const std::vector<std::string>& onAccessPreConfigKeys();
const std::vector<std::string>& webProtectionPreConfigKeys();
// The update daemon's customer file.
extern const char* const kCustomerIDPath;
