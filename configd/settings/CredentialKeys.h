#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

// The settings keys kept in the keychain instead of the preference file: the
// write keys take {"CredentialsUserName", "CredentialsPassword"} and write the
// item of their service; the read keys answer the item's account or password.
// The four update keys carry stored-credential text both ways; the
// management-agent key plain text.
namespace configd {

inline constexpr const char* kCredentialsUserName = "CredentialsUserName";
inline constexpr const char* kCredentialsPassword = "CredentialsPassword";

struct CredentialWriteKey {
  const char* key;
  const char* service;
  bool storedCredentialText;
};

struct CredentialReadKey {
  const char* key;
  const char* service;
  bool account;  // else the password
  bool update;   // stored-credential text; an absent item answers the coded empty text
};

const CredentialWriteKey* credentialWriteKey(std::string_view key);
const CredentialReadKey* credentialReadKey(std::string_view key);
// The eight update read keys, in the table's order.
std::span<const CredentialReadKey> updateCredentialReadKeys();

// Writes the credential into the keychain (the item of the service is
// changed, or added when there is none). A value that is neither absent nor
// a dictionary of texts is refused with a log line (false); an absent value
// empties the item.
bool writeCredential(const CredentialWriteKey& key, const platform::Value& value);
// Sets the account and password of the item of `service` in the open
// keychains (QAVKeychainItem::openKeychain), adding the item when there is none.
void setKeychainCredential(const char* service, const std::string& user, const std::string& password);
// The answer of a read key (see above); null when a management-agent item is missing.
platform::Value readCredential(const CredentialReadKey& key);

}  // namespace configd
