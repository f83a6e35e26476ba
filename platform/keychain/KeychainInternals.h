#pragma once

// What the keychain's parts share inside the layer.

#include <functional>
#include <optional>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/keychain/KeychainSearchList.h"

namespace platform {

struct Keychain::Impl {
  struct Unlocked {
    keychainfile::KeyOwner owner;
    keychainfile::KeychainKey key;
  };

  explicit Impl(std::filesystem::path p) : path(std::move(p)) {}

  std::optional<Unlocked> state() const QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    return unlocked;
  }
  void setState(std::optional<Unlocked> s) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    unlocked = std::move(s);
  }

  const std::filesystem::path path;

 private:
  mutable Mutex mutex;
  std::optional<Unlocked> unlocked QX_GUARDED_BY(mutex);
};

struct KeychainInternals {
  static Keychain keychain(std::shared_ptr<Keychain::Impl> impl) { return Keychain(std::move(impl)); }
  static KeychainItem item(const Keychain& keychain, const keychainfile::Record& record) {
    return KeychainItem(keychain, record.id, record.attributes);
  }
};

// The path every handle of a file uses: absolute and normal.
std::filesystem::path keychainFilePath(const std::filesystem::path& path);

// Changes one search list under the list file's lock.
KeychainStatus editKeychainSearchList(KeychainPreferenceDomain domain,
                                      const std::function<void(std::vector<std::filesystem::path>&)>& edit);

// Tells the event watchers of this process that a keychain was unlocked (or
// created) with these items, so changes from now on are reported.
void keychainUnlocked(const std::filesystem::path& path, const keychainfile::Contents& contents,
                      const keychainfile::Salt& salt);

}  // namespace platform
