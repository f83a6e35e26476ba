/*
 * Maps settings keys to keychain items through two fixed tables and moves user names and passwords
 * between them. A write checks the whole value, decodes both texts if the key calls for it, and
 * only then opens the keychain to change or add the item. A read finds the item by the same
 * service name and returns one of its two halves, encoded for update keys and plain otherwise.
 */
#include "configd/settings/CredentialKeys.h"

#include "configd/credentialcoder/CredentialCoder.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "foundation/logger/Logger.h"

namespace configd {
namespace {

// The service text ties these rows to kReadKeys: what QMEHelmCredentials writes is read back
// through QMEHelmEndpointId and QMEHelmEndpointPassword. The flag has to agree with the update
// flag there, or text would be coded in one direction only.
constexpr CredentialWriteKey kWriteKeys[] = {
    {"PrimaryServerCredentials", "Primary Server", true},
    {"PrimaryServerProxyCredentials", "Primary Proxy", true},
    {"SecondaryServerCredentials", "Secondary Server", true},
    {"SecondaryServerProxyCredentials", "Secondary Proxy", true},
    {"QMEHelmCredentials", "Quarix Cloud Credentials", false},
};

constexpr CredentialReadKey kReadKeys[] = {
    {"PrimaryServerUserName", "Primary Server", true, true},
    {"PrimaryServerPassword", "Primary Server", false, true},
    {"PrimaryServerProxyUserName", "Primary Proxy", true, true},
    {"PrimaryServerProxyPassword", "Primary Proxy", false, true},
    {"SecondaryServerUserName", "Secondary Server", true, true},
    {"SecondaryServerPassword", "Secondary Server", false, true},
    {"SecondaryServerProxyUserName", "Secondary Proxy", true, true},
    {"SecondaryServerProxyPassword", "Secondary Proxy", false, true},
    {"QMEHelmEndpointId", "Quarix Cloud Credentials", true, false},
    {"QMEHelmEndpointPassword", "Quarix Cloud Credentials", false, false},
};

// The user name or password of a write value, decoded; "" when absent or empty.
std::string field(const platform::Dictionary& value, const char* name, bool storedCredentialText) {
  const platform::Value* entry = value.find(name);
  if (!entry || !entry->isString()) return "";
  if (!storedCredentialText) return *entry->asString();
  return credentialcoder::decryptString(*entry->asString());
}

}  // namespace

const CredentialWriteKey* credentialWriteKey(std::string_view key) {
  for (const CredentialWriteKey& entry : kWriteKeys) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

const CredentialReadKey* credentialReadKey(std::string_view key) {
  for (const CredentialReadKey& entry : kReadKeys) {
    if (key == entry.key) return &entry;
  }
  return nullptr;
}

// Counts on the eight update rows standing first in kReadKeys; a row put among or before them
// shifts what the span covers.
std::span<const CredentialReadKey> updateCredentialReadKeys() { return std::span(kReadKeys, 8); }

bool writeCredential(const CredentialWriteKey& key, const platform::Value& value) {
  // A peer's value steers what lands in the keychain: take only what the form allows.
  static const platform::Dictionary kEmpty;
  const platform::Dictionary* entries = value.isNull() ? &kEmpty : value.asDictionary();
  bool texts = entries != nullptr;
  if (entries) {
    for (const auto& [name, entry] : *entries) texts = texts && entry.isString();
  }
  // A value that is no dictionary leaves entries null and texts false, so this return also
  // protects the dereferences below. One entry that isn't text refuses the whole value, whatever
  // its name.
  if (!texts) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Refused a value for %s: a dictionary of texts is expected, not %s",
               key.key, std::string(value.typeName()).c_str());
    return false;
  }
  const std::string user = field(*entries, kCredentialsUserName, key.storedCredentialText);
  const std::string password = field(*entries, kCredentialsPassword, key.storedCredentialText);
  QAVKeychainItem::openKeychain();
  setKeychainCredential(key.service, user, password);
  QAVKeychainItem::closeKeychain();
  return true;
}

void setKeychainCredential(const char* service, const std::string& user, const std::string& password) {
  // The lookup names only the service, so a changed user name updates the existing item instead of
  // adding a second one.
  if (auto item = QAVKeychainItem::genericKeychainItemForService(service, std::nullopt)) {
    item->setUsername(user, password);
  } else {
    QAVKeychainItem::addGenericKeychainItemForService(service, user, password, kQAVKeychainItemDescription);
  }
}

platform::Value readCredential(const CredentialReadKey& key) {
  QAVKeychainItem::openKeychain();
  auto item = QAVKeychainItem::genericKeychainItemForService(key.service, std::nullopt);
  QAVKeychainItem::closeKeychain();
  bool found = false;
  std::string text;
  if (item && key.account) {
    found = true;
    text = item->username();
  } else if (item) {
    auto password = item->password();
    found = password.has_value();
    text = password.value_or("");
  }
  // Only plain keys tell a missing item or password from an empty one, by answering null; update
  // keys go on with empty text.
  if (!key.update) return found ? platform::Value(text) : platform::Value();
  // The placeholders an older installer stored stand for nothing.
  if (text == "QAVUsername" || text == "QAVPassword") text.clear();
  return platform::Value(credentialcoder::encryptString(text));
}

}  // namespace configd
