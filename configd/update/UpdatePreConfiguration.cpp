// The update pre-configuration file of the on-premise editions: credentials
// in AES-hex form made with the configuration key set, and plain keys.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "configd/keychain/AESCrypt.h"
#include "configd/keychain/HexConversion.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "configd/settings/CredentialKeys.h"
#include "configd/settings/PreConfigurationFile.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "foundation/logger/Logger.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"

using platform::Value;

namespace {

constexpr const char* kPreConfigSender = "com.quarix.preconfig";

constexpr const char* kCredentialKeys[] = {
    "PrimaryServerUserName",        "PrimaryServerPassword",        "SecondaryServerUserName",
    "SecondaryServerPassword",      "PrimaryServerProxyUserName",   "PrimaryServerProxyPassword",
    "SecondaryServerProxyUserName", "SecondaryServerProxyPassword",
};

// In the order they are taken over.
constexpr const char* kPlainKeys[] = {
    "PrimaryServerType",    "PrimaryServerURL",        "SecondaryServerType",      "SecondaryServerURL",
    "SecondaryServer",      "PrimaryServerProxy",      "PrimaryServerProxyURL",    "PrimaryServerProxyPort",
    "SecondaryServerProxy", "SecondaryServerProxyURL", "SecondaryServerProxyPort",
};

struct Credentials {
  const char* service;
  std::string user;
  std::string password;
};

// The item a credential key belongs to, by the words of its name, as an
// index into the items in the order they are written: "Primary Server",
// "Secondary Server", "Primary Proxy", "Secondary Proxy".
std::size_t itemOfKey(std::string_view key) {
  const bool primary = key.find("Primary") != std::string_view::npos;
  const bool proxy = key.find("Proxy") != std::string_view::npos;
  if (proxy) return primary ? 2 : 3;
  return primary ? 0 : 1;
}

// The text of a credential value; nothing when it is to be skipped.
std::optional<std::string> decipheredCredential(const char* key, const Value& value) {
  const std::string* hex = value.asString();
  if (!hex) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Skipped %s of the update pre-configuration file: it is no text",
               key);
    return std::nullopt;
  }
  const platform::Data cipher = NSString_Conversion::hexToBytes(*hex);
  if (cipher.empty()) return std::nullopt;
  auto plain = aesDecipher(aes_setup_config, cipher);
  std::optional<std::string> text;
  if (plain) text.emplace(plain->begin(), plain->end());
  if (!text || !platform::isWellFormedUtf8(*text)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR,
               "Skipped %s of the update pre-configuration file: it does not decipher with the configuration "
               "key set",
               key);
    return std::nullopt;
  }
  return text;
}

}  // namespace

bool QAVUpdatePreferences::preConfiguration() {
  const std::filesystem::path path = platform::systemPath(kQAVUpdatePreConfigPath);
  const configd::PreConfigurationFile file = configd::takePreConfigurationFile(path);
  // A refused or unreadable file was removed unread: it must not empty the credentials.
  if (file.outcome != configd::PreConfigurationFile::Outcome::Read) {
    return file.outcome == configd::PreConfigurationFile::Outcome::Absent;
  }
  // Every item is written; what the file does not give is empty.
  std::array<Credentials, 4> items = {{{kQAVPrimaryServiceName, {}, {}},
                                       {kQAVSecondaryServiceName, {}, {}},
                                       {kQAVPrimaryProxyServiceName, {}, {}},
                                       {kQAVSecondaryProxyServiceName, {}, {}}}};
  for (const char* key : kCredentialKeys) {
    const Value* value = file.settings.find(key);
    if (!value) continue;
    auto text = decipheredCredential(key, *value);
    if (!text) continue;
    Credentials& item = items[itemOfKey(key)];
    (std::string_view(key).find("UserName") != std::string_view::npos ? item.user : item.password) =
        std::move(*text);
  }
  QAVKeychainItem::openKeychain();
  for (const Credentials& item : items)
    configd::setKeychainCredential(item.service, item.user, item.password);
  QAVKeychainItem::closeKeychain();
  for (const char* key : kPlainKeys) {
    if (const Value* value = file.settings.find(key)) setObject(*value, key, Value(kPreConfigSender));
  }
  configd::removePreConfigurationFile(path);
  return true;
}
