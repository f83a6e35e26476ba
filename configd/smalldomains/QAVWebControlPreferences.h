#pragma once

#include "configd/settings/QAVGlobalSettings.h"

// The web-control domain. Its defaults are restored from the managed policy
// a management console leaves in the domain's blobs on the managed editions,
// and from the built-in defaults otherwise; a restore keeps the caller's
// sender.
class QAVWebControlPreferences : public QAVGlobalSettings {
 public:
  using QAVGlobalSettings::QAVGlobalSettings;
  platform::Dictionary defaults() override { return defaultWebControlPreferences(); }
  static platform::Dictionary defaultWebControlPreferences();
  void restoreDefaultsForKeys(const platform::Value& keys, const platform::Value& sender) override;
};

// Managed blobs: property lists whose root dictionary maps settings keys to
// values, and blob keys to data.
inline constexpr const char* kWebControlManagedPolicyBlob = "WebControlManagedPolicy";
inline constexpr const char* kWebControlManagedBlobsBlob = "WebControlManagedBlobs";
