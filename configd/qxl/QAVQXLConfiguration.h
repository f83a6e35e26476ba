#pragma once

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/Executor.h"

// The live-lookup configuration file, "/Library/Quarix Anti-Virus/com.quarix.qxl.plist":
// the identifiers and limits the scanning engine's live lookups read. Written
// at the daemon's start-up and again whenever the common domain announces a
// change of the live-lookup customer identifier; the scan daemon only reads
// it. Only the two identifiers are ever updated, so values put into the file
// by other means survive. The file belongs to root and the admin group, mode
// 0644.
//
// Threads: the change notification arrives through `executor` (the daemon's
// main loop); create and destroy the object there.
class QAVQXLConfiguration {
 public:
  QAVQXLConfiguration(QAVGlobalSettings& commonPreferences, platform::Executor* executor);
  QAVQXLConfiguration(const QAVQXLConfiguration&) = delete;
  QAVQXLConfiguration& operator=(const QAVQXLConfiguration&) = delete;

  void handleGlobalSettingsDidChange(const platform::Notification& notification);
  // Rewrites the file.
  void createConfiguration();
  // All seven keys, the identifiers from the common domain.
  platform::Dictionary defaultQXLDictionary();

  QAVGlobalSettings& commonPreferences() const { return *commonPreferences_; }
  void setCommonPreferences(QAVGlobalSettings& commonPreferences) { commonPreferences_ = &commonPreferences; }

 private:
  QAVGlobalSettings* commonPreferences_;
  platform::ObserverToken observer_;
};

inline constexpr const char* kQAVQXLConfigurationPath = "/Library/Quarix Anti-Virus/com.quarix.qxl.plist";

inline constexpr const char* kQXLHexIDCustomerKey = "QXLHexIDCustomer";
inline constexpr const char* kQXLHexIDMachineKey = "QXLHexIDMachine";
inline constexpr const char* kQXLServerListKey = "QXLServerList";
inline constexpr const char* kQXLTopLevelDomainKey = "QXLTopLevelDomain";
inline constexpr const char* kQXLTimeoutKey = "QXLTimeout";
inline constexpr const char* kQXLTTLFileKey = "QXLTTLFile";
inline constexpr const char* kQXLMaxSessionsKey = "QXLMaxSessions";

