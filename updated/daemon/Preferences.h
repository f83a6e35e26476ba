#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/Value.h"

namespace refresh {

// Preference server types (not the status record's server.type).
enum PreferenceServerType : std::int32_t { kServerVendor = 0, kServerHttp = 1, kServerFileShare = 2 };
// Proxy modes: the system's settings, the one given here, none.
enum ProxyMode : std::int32_t { kProxySystem = 0, kProxyGiven = 1, kProxyNone = 2 };

struct ServerSlot {
  std::int32_t type = kServerVendor;
  std::string location;  // types 1 and 2; empty when there is none
  std::string userName;
  std::string password;
  friend bool operator==(const ServerSlot&, const ServerSlot&) = default;
};

struct ProxySlot {
  std::int32_t mode = kProxySystem;
  std::string host;
  std::string userName;
  std::string password;
  std::int32_t port = 0;
  friend bool operator==(const ProxySlot&, const ProxySlot&) = default;
};

inline constexpr const char* kDefaultLogFileName = "Quarix AutoUpdate Log.txt";
inline constexpr const char* kDefaultLogFolder = "/Library/Logs";

// The daemon's preference record; a job carries a snapshot of it.
struct FRPreferences {
  std::string logFileName = kDefaultLogFileName;
  std::string logFolder = kDefaultLogFolder;
  bool logIntoFile = true;
  bool logIntoSyslog = false;
  double interval = 60;  // minutes
  bool updateOnConnection = false;
  bool secondaryServer = false;
  ServerSlot primary;
  ProxySlot primaryProxy;
  ServerSlot secondary;
  ProxySlot secondaryProxy;
  bool active = false;
  friend bool operator==(const FRPreferences&, const FRPreferences&) = default;
};

// Where the credentials come from: the update domain of the settings service,
// answering stored-credential text.
class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  // Waits (boundedly) until the service can be asked.
  virtual void waitUntilValid() = 0;
  // The stored value when it is a text.
  virtual std::optional<std::string> stringForKey(const std::string& key) = 0;
};

// The settings client of the update domain; waits for it up to
// "updated"/"SettingsChecks" times (default 60), one second apart.
std::unique_ptr<CredentialSource> makeSettingsCredentialSource();

inline constexpr const char* kInstalledPreferencesFile = "/Library/Quarix Anti-Virus/com.quarix.qau.plist";
inline constexpr const char* kPreferencesFile = "/Library/Preferences/com.quarix.qau.plist";

// The preference record and how it is read. Main thread only.
class UpdatePreferences {
 public:
  explicit UpdatePreferences(CredentialSource& credentials);

  // Defaults, then the files.
  void init() { update(); }
  // Rebuilds the record from the defaults and the two files.
  void update();
  bool active() const { return prefs_.active; }
  const FRPreferences& get() const { return prefs_; }

  // The merged dictionary of the two files (the second's keys win), nothing
  // when neither yields a property list.
  static std::optional<platform::Value> readFiles();
  // A job's snapshot: only what a job uses, the rest left empty.
  static FRPreferences copy(const FRPreferences& prefs);
  static void setDefaults(FRPreferences& prefs);

 private:
  bool readServer(const platform::Dictionary& d, bool primary, ServerSlot& slot);
  void readProxy(const platform::Dictionary& d, bool primary, ProxySlot& slot);

  CredentialSource& credentials_;
  FRPreferences prefs_;
};

// A file-share location (UNC or as written) with the user name, as the
// daemon makes them: "\\server\share" with "DOMAIN\name" gives
// "smb://DOMAIN;server/share" and "name". Nothing when no location results.
std::optional<std::string> fileServerLocation(const std::string& location, std::string& userName);
// The host of a proxy location text, or the text itself when it names none.
std::string proxyHost(const std::string& text);

}  // namespace refresh
