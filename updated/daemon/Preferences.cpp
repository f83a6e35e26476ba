/*
 * Builds the daemon's update preferences from two preference files plus credentials answered by
 * the settings client. An update resets everything to defaults, combines the files, then fills the
 * server and proxy slots. The files supply types, locations and switches, while user names and
 * passwords are asked from the credential source and decrypted here. Values that are missing or of
 * the wrong type mostly leave the default in place. A separate copy step produces a snapshot
 * holding just the details that the chosen modes use.
 */
#include "updated/daemon/Preferences.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "configd/credentialcoder/CredentialCoder.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/codec/Url.h"
#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"
#include "updated/daemon/PreferenceFile.h"

namespace refresh {

namespace {

// The client may be null; waiting then ends at once and each key has no answer.
class SettingsCredentialSource : public CredentialSource {
 public:
  SettingsCredentialSource() : client_(QAVGlobalSettingsClient::updateSettingsClientWithDelegate(nullptr)) {}

  // Polls about once a second and returns on the first valid answer or when the checks run out,
  // without telling the caller which. A setting that does not start with a number leaves the count
  // at 60, because from_chars does not touch its output on failure. Zero or a negative count skips
  // the wait.
  void waitUntilValid() override {
    if (!client_) return;
    const std::string text = platform::installSetting("updated", "SettingsChecks", "60");
    int checks = 60;
    std::from_chars(text.data(), text.data() + text.size(), checks);
    for (int i = 0; i < checks; ++i) {
      if (client_->isProxyValid()) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  std::optional<std::string> stringForKey(const std::string& key) override {
    if (!client_) return std::nullopt;
    const platform::Value value = client_->stringForKey(key);
    if (!value.isString()) return std::nullopt;
    return value.stringValue();
  }

 private:
  std::unique_ptr<QAVGlobalSettingsClient> client_;
};

// Treats a value of the wrong type like a missing key, so callers need a single null test before
// using the accessor.
const platform::Value* typed(const platform::Dictionary& d, const std::string& key, bool (platform::Value::*is)() const) {
  const platform::Value* v = d.find(key);
  return v && (v->*is)() ? v : nullptr;
}

// A missing answer becomes empty text. Callers that must tell missing from empty have to test the
// optional first.
std::string decoded(const std::optional<std::string>& answer) {
  if (!answer) return "";
  return credentialcoder::decryptString(std::string_view(*answer));
}

}  // namespace

std::unique_ptr<CredentialSource> makeSettingsCredentialSource() {
  return std::make_unique<SettingsCredentialSource>();
}

UpdatePreferences::UpdatePreferences(CredentialSource& credentials) : credentials_(credentials) {
  setDefaults(prefs_);
}

void UpdatePreferences::setDefaults(FRPreferences& p) {
  // The secondary slot keeps its type: the defaults never reset it.
  const std::int32_t secondaryType = p.secondary.type;
  p = FRPreferences{};
  p.secondary.type = secondaryType;
}

// Both files are read even when the first would do, so the ownership check, with its deletion,
// applies to both on each update.
std::optional<platform::Value> UpdatePreferences::readFiles() {
  const uid_t owner = preferencesOwner();
  std::optional<platform::Value> first = readPreferenceFile(platform::systemPath(kInstalledPreferencesFile), owner);
  std::optional<platform::Value> second = readPreferenceFile(platform::systemPath(kPreferencesFile), owner);
  if (!first) return second;
  // Merging needs two dictionaries. Otherwise the first file wins, even if its root is no
  // dictionary, in which case update() keeps the defaults.
  if (!second || !first->isDictionary() || !second->isDictionary()) return first;
  platform::Dictionary merged = first->dictionaryValue();
  merged.merge(second->dictionaryValue());
  return platform::Value(std::move(merged));
}

// Can block: each server slot, and each proxy slot in given mode, waits for the settings client
// anew. That makes up to four waits, or about four minutes at 60 checks each.
void UpdatePreferences::update() {
  setDefaults(prefs_);
  const std::optional<platform::Value> files = readFiles();
  if (!files || !files->isDictionary()) return;
  const platform::Dictionary& d = files->dictionaryValue();
  using V = platform::Value;
  prefs_.active = false;
  prefs_.active = readServer(d, true, prefs_.primary);
  if (const V* v = typed(d, "UpdateOnConnection", &V::isBool)) prefs_.updateOnConnection = v->boolValue();
  if (const V* v = typed(d, "UpdateLogIntoFile", &V::isBool)) prefs_.logIntoFile = v->boolValue();
  if (const V* v = typed(d, "UpdateLogIntoSyslog", &V::isBool)) prefs_.logIntoSyslog = v->boolValue();
  if (const V* v = typed(d, "UpdateLogFileLocation", &V::isString); v && !v->stringValue().empty()) {
    prefs_.logFolder = v->stringValue();
  }
  if (const V* v = typed(d, "UpdateLogFileName", &V::isString); v && !v->stringValue().empty()) {
    prefs_.logFileName = v->stringValue();
  }
  readProxy(d, true, prefs_.primaryProxy);
  if (const V* v = typed(d, "SecondaryServer", &V::isBool)) prefs_.secondaryServer = v->boolValue();
  if (prefs_.secondaryServer) {
    // The secondary server can only switch updates on. If it fails, the result of the primary
    // stays.
    if (readServer(d, false, prefs_.secondary)) prefs_.active = true;
    readProxy(d, false, prefs_.secondaryProxy);
  }
  // A negative interval is ignored and the default stays.
  if (const V* v = typed(d, "UpdateInterval", &V::isNumber); v && v->doubleValue() >= 0) {
    prefs_.interval = v->doubleValue();
  }
}

std::optional<std::string> fileServerLocation(const std::string& written, std::string& userName) {
  std::string location = written;
  if (location.rfind("\\\\", 0) == 0) {
    for (char& c : location) {
      if (c == '\\') c = '/';
    }
    const std::size_t slash = userName.find('\\');
    if (slash != std::string::npos && slash > 0) {
      location = "//" + userName.substr(0, slash) + ";" + location.substr(2);
      userName = userName.substr(slash + 1);
    }
    location = "smb:" + location;
  }
  std::string escaped = platform::escapeUrlKeepingEscapes(location);
  if (escaped.empty()) return std::nullopt;
  return escaped;
}

std::string proxyHost(const std::string& text) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos || scheme == 0) return text;
  std::string authority = text.substr(scheme + 3);
  // The path is cut off first, so an @ in it is not taken for the end of the login. The last @ is
  // then used, which allows one inside the password.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  std::string host;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    host = close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  return host.empty() ? text : host;
}

// Returns whether the slot is usable. A type outside 0 to 2 leaves the slot alone; later failures
// leave its texts empty. A missing type counts as 0.
bool UpdatePreferences::readServer(const platform::Dictionary& d, bool primary, ServerSlot& slot) {
  using V = platform::Value;
  const std::string prefix = primary ? "Primary" : "Secondary";
  std::int64_t type = 0;
  if (const V* v = typed(d, prefix + "ServerType", &V::isNumber)) type = v->int64Value();
  if (type < 0 || type > 2) return false;
  slot.location.clear();
  slot.userName.clear();
  slot.password.clear();
  std::string location;
  if (const V* v = typed(d, prefix + "ServerURL", &V::isString)) location = v->stringValue();
  credentials_.waitUntilValid();
  const std::optional<std::string> user = credentials_.stringForKey(prefix + "ServerUserName");
  const std::optional<std::string> password = credentials_.stringForKey(prefix + "ServerPassword");
  switch (type) {
    case kServerFileShare: {
      if (location.empty()) return false;
      std::string userText = decoded(user);
      // Must run before the slot is built, because it may strip the domain from userText.
      const std::optional<std::string> made = fileServerLocation(location, userText);
      if (!made) return false;
      slot = ServerSlot{kServerFileShare, *made, userText, decoded(password)};
      return true;
    }
    case kServerHttp: {
      if (location.empty()) return false;
      std::string escaped = platform::escapeUrlKeepingEscapes(location);
      if (escaped.empty()) return false;
      slot = ServerSlot{kServerHttp, std::move(escaped), decoded(user), decoded(password)};
      return true;
    }
    default: {
      // This type has no location and depends on both credentials. If either is empty after
      // decoding, both are cleared so that no half login stays behind.
      if (!user || !password) return false;
      slot.type = kServerVendor;
      slot.userName = decoded(user);
      slot.password = decoded(password);
      if (slot.userName.empty() || slot.password.empty()) {
        slot.userName.clear();
        slot.password.clear();
        return false;
      }
      return true;
    }
  }
}

// Without a numeric mode the slot stays as it was; with one it is reset first, so an unknown mode
// ends up as the default slot.
void UpdatePreferences::readProxy(const platform::Dictionary& d, bool primary, ProxySlot& slot) {
  using V = platform::Value;
  const std::string prefix = primary ? "PrimaryServerProxy" : "SecondaryServerProxy";
  const V* modeValue = typed(d, prefix, &V::isNumber);
  if (!modeValue) return;
  slot = ProxySlot{};
  const std::int64_t mode = modeValue->int64Value();
  if (mode == kProxySystem || mode == kProxyNone) {
    slot.mode = static_cast<std::int32_t>(mode);
    return;
  }
  if (mode != kProxyGiven) return;
  const V* url = d.find(prefix + "URL");
  const V* port = d.find(prefix + "Port");
  credentials_.waitUntilValid();
  const std::optional<std::string> user = credentials_.stringForKey(prefix + "UserName");
  const std::optional<std::string> password = credentials_.stringForKey(prefix + "Password");
  if (!url || !url->isString()) return;
  slot.host = proxyHost(url->stringValue());
  slot.userName = decoded(user);
  slot.password = decoded(password);
  // The upper bound keeps the cast from overflowing. A missing port, a text or 0 gives 8080.
  slot.port = port && port->isNumber() && port->int64Value() > 0 && port->int64Value() <= INT32_MAX
                  ? static_cast<std::int32_t>(port->int64Value())
                  : 8080;
  // Set last, after the URL check, so a given proxy without a URL keeps the default mode.
  slot.mode = kProxyGiven;
}

// Fields that do not apply keep their default-constructed values, such as the location of a vendor
// server or the host of a system proxy. A field added to FRPreferences must be added here too, or
// snapshots lose it.
FRPreferences UpdatePreferences::copy(const FRPreferences& p) {
  FRPreferences s;
  s.interval = p.interval;
  s.updateOnConnection = p.updateOnConnection;
  s.logFileName = p.logFileName;
  s.logFolder = p.logFolder;
  s.logIntoFile = p.logIntoFile;
  s.logIntoSyslog = p.logIntoSyslog;
  s.active = p.active;
  const auto copyServer = [](const ServerSlot& from, ServerSlot& to) {
    to.type = from.type;
    if (from.type == kServerHttp || from.type == kServerFileShare) to.location = from.location;
    to.userName = from.userName;
    to.password = from.password;
  };
  const auto copyProxy = [](const ProxySlot& from, ProxySlot& to) {
    to.mode = from.mode;
    if (from.mode == kProxyGiven) {
      to.port = from.port;
      to.host = from.host;
      to.userName = from.userName;
      to.password = from.password;
    }
  };
  copyServer(p.primary, s.primary);
  copyProxy(p.primaryProxy, s.primaryProxy);
  s.secondaryServer = p.secondaryServer;
  if (p.secondaryServer) {
    copyServer(p.secondary, s.secondary);
    // A secondary file share goes without its proxy settings, whereas the primary proxy is copied
    // for any server type.
    if (p.secondary.type != kServerFileShare) copyProxy(p.secondaryProxy, s.secondaryProxy);
  }
  return s;
}

}  // namespace refresh
