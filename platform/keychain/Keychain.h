#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keychain/KeychainStatus.h"
#include "platform/value/Value.h"

// Keychains: password items kept in files of their own, each file sealed
// with AES-256-GCM under a key derived from the keychain's password
// (PBKDF2-HMAC-SHA256 with a salt of the file). Reading an item's attributes
// needs only an unlocked keychain; its password data is guarded by the item's
// list of trusted programs, compared with the calling process's executable.
//
// The file: "QXKC", version, KDF id, iteration count, salt, a verifier of the
// derived key (so a wrong password is told from a damaged file), nonce, then
// the sealed item list. Every change is a locked read-modify-write of the
// whole file (flock on the file, atomic replacement), so processes sharing a
// keychain never lose each other's changes.
//
// Handles (Keychain, KeychainItem) are values that share what they refer to;
// the last one to go releases it. A handle may be used from any thread.
namespace platform {

// Four-character attribute tags of a password item.
constexpr std::uint32_t keychainTag(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

enum class KeychainAttribute : std::uint32_t {
  Label = keychainTag("labl"),
  Service = keychainTag("svce"),
  Account = keychainTag("acct"),
  Description = keychainTag("desc"),
  Comment = keychainTag("icmt"),
  Creator = keychainTag("crtr"),
  Type = keychainTag("type"),
  Generic = keychainTag("gena"),
  Invisible = keychainTag("invi"),
  Negative = keychainTag("nega"),
  Port = keychainTag("port"),
  Protocol = keychainTag("ptcl"),
};

// The four characters of a tag ("svce").
std::string keychainTagText(KeychainAttribute tag);

// One attribute as stored: its bytes. Texts are UTF-8; integer attributes
// are 1, 2 or 4 bytes in host order.
struct KeychainAttributeValue {
  KeychainAttribute tag;
  Data bytes;

  static KeychainAttributeValue text(KeychainAttribute tag, std::string_view value);
  static KeychainAttributeValue number(KeychainAttribute tag, std::uint32_t value);  // 4 bytes
  static KeychainAttributeValue byte(KeychainAttribute tag, std::uint8_t value);     // 1 byte
  friend bool operator==(const KeychainAttributeValue&, const KeychainAttributeValue&) = default;
};
using KeychainAttributeList = std::vector<KeychainAttributeValue>;

// Who may read and change an item's password data: the programs of the
// list (absolute paths; each is resolved when checked and compared with the
// caller's /proc/self/exe). The descriptor names the item for people.
struct KeychainAccess {
  std::string descriptor;
  std::vector<std::string> trustedApplications;
  friend bool operator==(const KeychainAccess&, const KeychainAccess&) = default;
};

// A trusted-application entry for a program path (kept as given); -50 for
// an empty or relative path.
KeychainStatus keychainTrustedApplication(std::string_view path, std::string* application);

// Whether the calling process's executable is one of the programs.
bool keychainCallerIsTrusted(const std::vector<std::string>& trustedApplications);

class KeychainItem;

// A reference to one keychain file. An empty reference answers
// kKeychainInvalidReference.
class Keychain {
 public:
  Keychain() = default;

  // A reference to an existing keychain file (locked): 0, or
  // kKeychainNoSuchKeychain when there is no file at the path.
  static KeychainStatus open(const std::filesystem::path& path, Keychain* keychain);
  // Makes a new, empty keychain sealed with the password (missing folders
  // are made) and answers it unlocked; kKeychainDuplicateKeychain when a
  // file exists there already. The new keychain joins the common search list.
  static KeychainStatus create(const std::filesystem::path& path, std::string_view password,
                               Keychain* keychain);

  explicit operator bool() const { return impl_ != nullptr; }
  const std::filesystem::path& path() const;

  // Checks the password against the file and the whole file's seal:
  // 0; kKeychainAuthFailed when the password does not open it;
  // kKeychainInvalidKeychain when it does but the content was altered or
  // is no keychain; kKeychainNoSuchKeychain when the file is gone.
  KeychainStatus unlock(std::string_view password);
  void lock();
  bool isUnlocked() const;
  // Deletes the keychain's file (and drops it from the search lists); the
  // reference stays, answering kKeychainNoSuchKeychain from then on.
  KeychainStatus remove();

  // The first generic-password item whose service and account match (an
  // empty text matches any). With `passwordData`, the item's password too,
  // which needs the caller to be trusted (kKeychainInteractionNotAllowed
  // otherwise). A locked keychain answers kKeychainInteractionNotAllowed.
  KeychainStatus findGenericPassword(std::string_view service, std::string_view account, KeychainItem* item,
                                     Data* passwordData = nullptr) const;
  // Adds a generic-password item with the attributes in the given order;
  // kKeychainDuplicateItem when one with the same service and account
  // exists. Without an access, the calling program is the one trusted.
  KeychainStatus addGenericPassword(const KeychainAttributeList& attributes, const Data& passwordData,
                                    const std::optional<KeychainAccess>& access,
                                    KeychainItem* item = nullptr);

  friend bool operator==(const Keychain& a, const Keychain& b) { return a.impl_ == b.impl_; }

  struct Impl;

 private:
  friend class KeychainItem;
  friend struct KeychainInternals;
  explicit Keychain(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// One item of a keychain: its attributes as they were when the handle was
// made (by a look-up, an addition or an event; kept current by `modify`),
// and the way to its password data, which is read from the file each time.
class KeychainItem {
 public:
  KeychainItem() = default;
  explicit operator bool() const { return keychain_.impl_ != nullptr; }

  const Keychain& keychain() const { return keychain_; }
  const KeychainAttributeList& attributes() const { return attributes_; }
  // The bytes of one attribute, nothing when the item has none.
  std::optional<Data> attribute(KeychainAttribute tag) const;

  // The password data (kKeychainItemNotFound once the item is gone).
  KeychainStatus copyData(Data* passwordData) const;
  // Writes the given attributes (others stay) and, when given, the password data.
  KeychainStatus modify(const KeychainAttributeList& attributes, const Data* passwordData);
  KeychainStatus remove();

 private:
  friend class Keychain;
  friend struct KeychainInternals;
  KeychainItem(Keychain keychain, std::uint64_t id, KeychainAttributeList attributes)
      : keychain_(std::move(keychain)), id_(id), attributes_(std::move(attributes)) {}
  Keychain keychain_;
  std::uint64_t id_ = 0;
  KeychainAttributeList attributes_;
};

// Forgets every derived key this process keeps (tests and benchmarks use it
// to measure a first unlock).
void forgetKeychainKeys();

}  // namespace platform
