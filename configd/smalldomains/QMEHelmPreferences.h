#pragma once

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/keychain/KeychainEvents.h"

// The management-agent domain: its polling and message-trail settings; the
// management credentials are credential keys of the base class (the item
// "Quarix Cloud Credentials"). A keychain callback announces changes of the
// endpoint credentials the management agent keeps in items labelled
// "QMEHelmEndpointCredentials".
class QMEHelmPreferences : public QAVGlobalSettings {
 public:
  using QAVGlobalSettings::QAVGlobalSettings;
  platform::Dictionary defaults() override { return defaultHelmPreferences(); }
  static platform::Dictionary defaultHelmPreferences();

  // Installs and removes HelmKeychainCallback, on the calling thread's run
  // loop (the daemon's main loop, at start-up and shutdown).
  static void registerKeychainCallback();
  static void removeKeychainCallback();
};

inline constexpr const char* kHelmEndpointCredentialsLabel = "QMEHelmEndpointCredentials";
inline constexpr const char* kHelmKeychainSender = "com.quarix.keychain.helm";

// For an updated or deleted item labelled "QMEHelmEndpointCredentials":
// 0.5 s later, a change of "QMEHelmEndpointId", then of
// "QMEHelmEndpointPassword". Answers 0.
int HelmKeychainCallback(const platform::KeychainEvent& event);
