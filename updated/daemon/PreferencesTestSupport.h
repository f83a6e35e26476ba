#pragma once

// What the daemon's in-process tests share: preference files below the
// test's root and credentials given by hand.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "configd/credentialcoder/CredentialCoder.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "updated/daemon/Preferences.h"

namespace refreshtest {

class FixedCredentials : public refresh::CredentialSource {
 public:
  void waitUntilValid() override {}
  std::optional<std::string> stringForKey(const std::string& key) override {
    const auto it = answers.find(key);
    if (it == answers.end()) return std::nullopt;
    return it->second;
  }
  // Stores the text as the settings service answers it (stored-credential text).
  void set(const std::string& key, const std::string& text) { answers[key] = credentialcoder::encryptString(text); }
  std::map<std::string, std::string> answers;
};

inline std::filesystem::path writePreferences(const char* file, const platform::Dictionary& d) {
  const std::filesystem::path path = platform::systemPath(file);
  std::filesystem::create_directories(path.parent_path());
  platform::plist::write(path, platform::Value(d), platform::plist::Format::Xml);
  return path;
}

// A usable HTTP server in the daemon's own file.
inline void writeActivePreferences(platform::Dictionary extra = {}) {
  platform::Dictionary d{{"PrimaryServerType", platform::Value(1)},
                         {"PrimaryServerURL", platform::Value("http://updates.example.test/qau")}};
  d.merge(extra);
  writePreferences(refresh::kPreferencesFile, d);
}

}  // namespace refreshtest
