#pragma once

#include <optional>
#include <string>

#include "foundation/extensions/Error.h"
#include "platform/keychain/Keychain.h"
#include "platform/value/Value.h"

// The daemon's keychain files (system paths, mapped below the root when used).
inline constexpr const char* kQAVQuarixKeychainPath = "/Library/Quarix Anti-Virus/Quarix.keychain";
inline constexpr const char* kQAVQuarixSecureKeychainPath =
    "/Library/Quarix Anti-Virus/QuarixSecure.keychain";
// The one program trusted with the items' passwords.
inline constexpr const char* kQAVPolicydExecutablePath = "/Library/Quarix Anti-Virus/QuarixPolicyd";
inline constexpr const char* kQAVKeychainItemDescription = "Quarix Configuration";
inline constexpr const char* kQAVKeychainErrorDomain = "com.quarix.qavkeychain";

// One generic-password item of the daemon's secure or standard keychain, and
// the class operations over the two keychains.
//
// The two keychain references are process-wide: they live from an
// `openKeychain` or `openKeychainForPath` to the next `closeKeychain` (or
// open, which releases what it replaces). The callers run on the daemon's
// main thread; the references are guarded all the same, since the
// feature-usage thread reads settings that read credentials. Item objects are
// independent values, each owning its item reference; use one from one
// thread at a time.
class QAVKeychainItem {
 public:
  using Status = platform::KeychainStatus;

  // Releases both references, opens the standard keychain when its file
  // exists, then the secure one; the secure keychain's status (0 = opened and unlocked).
  static Status openKeychain();
  // Opens and unlocks one of the two known keychains into its reference;
  // the first failing status; 0 for any other path.
  static Status openKeychainForPath(const std::string& path);
  static Status openKeychainRef(platform::Keychain* keychain, const std::string& path);
  static Status unlockKeychain(platform::Keychain& keychain, const std::string& password);
  // The secure keychain when it is open, else the standard one (may be empty).
  static platform::Keychain keychain();
  static platform::Keychain standardKeychain();
  static platform::Keychain secureKeychain();
  static bool closeKeychain();

  // Creates one of the two known keychains with its password; -50 for another path.
  static Status createKeychainForPath(const std::string& path);
  // Creates the keychain file; the new reference is not kept (callers open it).
  static Status createQuarixKeychain(const std::string& path, const std::string& password);
  // Deletes the keychain of the current reference for the path (one is made
  // when none is open); 0 for other paths.
  static Status deleteKeychainForPath(const std::string& path);
  // Deletes the item from its keychain; on failure `error` (when given) says why.
  static bool deleteKeychainItem(const QAVKeychainItem& item, foundation::Error* error);

  // AES-hex form of the text with the keychain key set; "" for none or "".
  static std::string encryptAES(const std::optional<std::string>& text);
  // The text of an AES-hex form; nothing for none or "", and nothing (with a
  // log line) when it does not decipher with the keychain key set.
  static std::optional<std::string> decryptAES(const std::optional<std::string>& text);

  // One attribute of an item: a number for the integer attributes
  // (invisible, port, protocol; 1, 2 or 4 bytes), text for the others;
  // null when there is no item or no such attribute.
  static platform::Value getKeychainAttribute(platform::KeychainAttribute tag,
                                              const platform::KeychainItem* item);

  // Look-ups (an absent user name matches any account).
  static std::optional<QAVKeychainItem> genericKeychainItemForService(
      const std::optional<std::string>& service, const std::optional<std::string>& username);
  static std::optional<QAVKeychainItem> genericUnsecureKeychainItemForService(
      const std::optional<std::string>& service, const std::optional<std::string>& username);
  static std::optional<QAVKeychainItem> genericKeychainItemForServiceWithUsernameKeychain(
      const std::optional<std::string>& service, const std::optional<std::string>& username,
      const platform::Keychain& keychain);

  // Adds the item to the standard keychain (AES-hex) when it is open, then to
  // the secure one (plain); the secure keychain's result.
  static std::optional<QAVKeychainItem> addGenericKeychainItemForService(
      const std::optional<std::string>& service, const std::optional<std::string>& username,
      const std::optional<std::string>& password, const std::string& description);
  // Adds one item; on success, the secure keychain's item of that service and user.
  static std::optional<QAVKeychainItem>
  addGenericKeychainItemForServiceWithUsernamePasswordDescriptionKeychainEncrypted(
      const std::optional<std::string>& service, const std::optional<std::string>& username,
      const std::optional<std::string>& password, const std::string& description,
      platform::Keychain& keychain, bool encrypted);
  static std::optional<platform::KeychainAccess> createAccessForService(const std::string& service);

  QAVKeychainItem(platform::KeychainItem coreKeychainItem, std::string serviceName, std::string userName,
                  std::string password);

  const std::string& serviceName() const { return kcServiceName; }
  const std::string& username() const { return kcUsername; }
  const std::string& label() const { return kcLabel; }
  const platform::KeychainItem& coreKeychainItem() const { return coreKeychainItem_; }
  bool encrypted() const { return kcPasswordEncrypted; }
  void setEncrypted(bool encrypted) { kcPasswordEncrypted = encrypted; }

  // The password: deciphered when the item holds it in AES-hex form ("" for
  // empty data), nothing when that form does not decipher.
  std::optional<std::string> password() const;
  // Keeps and writes a given text that differs from the current one; NO otherwise.
  bool setServiceName(const std::optional<std::string>& serviceName);
  bool setLabel(const std::optional<std::string>& label);
  bool modifyAttributeWithTag(platform::KeychainAttribute tag, const std::string& text);
  // Writes account and plain password, and the AES-hex copy into the
  // standard keychain's item of the service when there is one; NO when
  // either is missing or the write fails.
  bool setUsername(const std::optional<std::string>& username, const std::optional<std::string>& password);
  bool setUsernameAndEncryptedPassword(const std::optional<std::string>& username,
                                       const std::optional<std::string>& password);

 private:
  platform::KeychainItem coreKeychainItem_;
  std::string kcServiceName;
  bool kcPasswordEncrypted = false;
  std::string kcPassword;
  std::string kcUsername;
  std::string kcLabel;
};
