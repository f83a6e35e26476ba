// The update domain's keychain housekeeping at start-up and its keychain
// callback.

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "configd/keychain/QAVKeychainItem.h"
#include "configd/settings/FileAside.h"
#include "configd/update/QAVUpdatePreferences.h"
#include "foundation/logger/Logger.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// The migration looks up exactly these services, in this order. An item under a service that is
// not listed stays behind in the old keychain.
constexpr const char* kMigratedServices[] = {kQAVPrimaryServiceName, kQAVPrimaryProxyServiceName,
                                             kQAVSecondaryServiceName, kQAVSecondaryProxyServiceName,
                                             kQAVCloudCredentialsServiceName};

// Ties the label of a keychain item to the two settings keys that are announced when the item
// changes. The callback compares the label by its exact text.
struct AnnouncedItem {
  const char* label;
  const char* userNameKey;
  const char* passwordKey;
};

// The cloud credentials service is migrated but has no row here, so a change to its item announces
// nothing.
constexpr AnnouncedItem kAnnouncedItems[] = {
    {kQAVPrimaryServiceName, "PrimaryServerUserName", "PrimaryServerPassword"},
    {kQAVPrimaryProxyServiceName, "PrimaryServerProxyUserName", "PrimaryServerProxyPassword"},
    {kQAVSecondaryServiceName, "SecondaryServerUserName", "SecondaryServerPassword"},
    {kQAVSecondaryProxyServiceName, "SecondaryServerProxyUserName", "SecondaryServerProxyPassword"},
};

// Half a second, spent on the thread that runs the callback.
constexpr auto kAnnouncementDelay = std::chrono::microseconds(500000);

// The error_code overload keeps a failed look-up from throwing. Such a failure reads as "no file",
// so migrateToSecureKeychain would go on to create one.
bool keychainFileExists(const char* path) {
  std::error_code ec;
  return fs::exists(platform::systemPath(path), ec);
}

// Compares the text first, which also matches an entry whose file is gone: "/a/./b" and "/a/b" are
// the same that way. Two names joined by a symbolic link differ as text and need the look at the
// file system, where a failure counts as not the same.
bool sameKeychain(const fs::path& entry, const fs::path& keychain) {
  std::error_code ec;
  return entry.lexically_normal() == keychain.lexically_normal() || fs::equivalent(entry, keychain, ec);
}

// The process's one update callback, as the platform's callbacks are process-wide.
class RegisteredCallback {
 public:
  static RegisteredCallback& shared() {
    static RegisteredCallback* registered = new RegisteredCallback;  // removed at shutdown, never destroyed
    return *registered;
  }
  // Stores the new callback and lets go of the old one when `previous` ends with the function. An
  // empty callback therefore just unregisters. The caller has already registered the new one, so
  // on a replacement both exist for a moment.
  void set(platform::KeychainCallback callback) QX_EXCLUDES(mutex_) {
    platform::KeychainCallback previous;
    {
      platform::MutexLock lock(mutex_);
      previous = std::exchange(callback_, std::move(callback));
    }
    // Removed outside the lock: removal waits for a call under way.
  }

 private:
  platform::Mutex mutex_;
  platform::KeychainCallback callback_ QX_GUARDED_BY(mutex_);
};

}  // namespace

// The secure keychain's file doubles as the mark that the migration has been done: while it
// exists, nothing is created or copied. Without an old keychain the new one simply starts empty.
void QAVUpdatePreferences::migrateToSecureKeychain() {
  if (keychainFileExists(kQAVQuarixSecureKeychainPath)) return;
  QAVKeychainItem::createKeychainForPath(kQAVQuarixSecureKeychainPath);
  if (keychainFileExists(kQAVQuarixKeychainPath)) copyContentToSecureKeychain();
}

// False means that one of the two keychains did not open. An item that is missing, does not
// decipher or cannot be added is logged and passed over, so true does not promise that every item
// arrived.
bool QAVUpdatePreferences::copyContentToSecureKeychain() {
  QAVKeychainItem::closeKeychain();
  const auto standard = QAVKeychainItem::openKeychainForPath(kQAVQuarixKeychainPath);
  const auto secure = QAVKeychainItem::openKeychainForPath(kQAVQuarixSecureKeychainPath);
  // One of the two may have opened although the other failed, so this path closes as well.
  if (standard != platform::kKeychainSuccess || secure != platform::kKeychainSuccess) {
    QAVKeychainItem::closeKeychain();
    return false;
  }
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Migrating items to the secure keychain.");
  for (const char* service : kMigratedServices) {
    auto item = QAVKeychainItem::genericUnsecureKeychainItemForService(service, std::nullopt);
    if (!item) {
      QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "QuarixPolicyd: No item '%s' in Quarix Keychain", service);
      continue;
    }
    // An empty password would take the credential's place for good.
    const auto password = item->password();
    if (!password) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "QuarixPolicyd: kept keychain item '%s' out of the secure keychain: its password does not "
                 "decipher",
                 service);
      continue;
    }
    if (!QAVKeychainItem::addGenericKeychainItemForService(service, item->username(), *password,
                                                           kQAVKeychainItemDescription)) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "QuarixPolicyd: error migrating keychain item '%s' to secure keychain", service);
    }
  }
  QAVKeychainItem::closeKeychain();
  return true;
}

// True means that the old file was moved aside and the migration was run again. A keychain that
// opens, or fails for a reason other than its password, stays in place and gives false.
bool QAVUpdatePreferences::resetSecureKeychain() {
  QAVKeychainItem::closeKeychain();
  // Opened only to learn the status, and closed again before the file may be moved.
  const auto status = QAVKeychainItem::openKeychainForPath(kQAVQuarixSecureKeychainPath);
  QAVKeychainItem::closeKeychain();
  if (status == platform::kKeychainSuccess) return false;
  // Only a refused password justifies a new keychain. Other errors do not show that the password
  // is wrong, so the file is left alone.
  if (status != platform::kKeychainAuthFailed) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Error unlocking the secure keychain, error code: %d", status);
    return false;
  }
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG,
             "Couldn't access existing secure keychain, proceeding to recreate one.");
  // Its password comes from the serial number: one misread would lose
  // every credential, so the old file is kept for when the number reads
  // right again.
  const fs::path file = platform::systemPath(kQAVQuarixSecureKeychainPath);
  std::error_code ec;
  const fs::path aside = configd::moveFileAside(file, "unopenable", &ec);
  if (aside.empty()) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't keep the secure keychain %s aside (%s); it stays as it is",
               file.c_str(), ec.message().c_str());
    return false;
  }
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Kept the secure keychain that no longer opens as %s",
             aside.c_str());
  // Works only after the move, because migrateToSecureKeychain returns at once while the file is
  // still at its path.
  migrateToSecureKeychain();
  return true;
}

// Takes the keychain out of the domain's search list and leaves its file on disk. If the keychain
// does not open or the list cannot be read, the list stays unchanged.
void QAVUpdatePreferences::removeKeychain(const std::string& path,
                                          platform::KeychainPreferenceDomain domain) {
  platform::Keychain keychain;
  if (platform::Keychain::open(platform::systemPath(path), &keychain) != platform::kKeychainSuccess) return;
  std::vector<fs::path> list;
  if (platform::copyKeychainSearchList(domain, &list) != platform::kKeychainSuccess) return;
  std::vector<fs::path> kept;
  // Rebuilds the list in its old order without any entry that names this keychain, so duplicates
  // go too.
  for (const fs::path& entry : list) {
    if (!sameKeychain(entry, keychain.path())) kept.push_back(entry);
  }
  platform::setKeychainSearchList(domain, kept);
}

// Turns an event on a known item into two settings announcements, user name first and then
// password, without looking at which of the two changed. An item with no text label or an unknown
// one is ignored, and the result is 0 either way.
int QAVKeychainCallback(const platform::KeychainEvent& event) {
  const Value label = QAVKeychainItem::getKeychainAttribute(platform::KeychainAttribute::Label, &event.item);
  const std::string* text = label.asString();
  if (!text) return 0;
  for (const AnnouncedItem& item : kAnnouncedItems) {
    if (*text != item.label) continue;
    // Waits only after a match, so events on unrelated items are not held up.
    std::this_thread::sleep_for(kAnnouncementDelay);
    const Value sender(kQAVKeychainServiceName);
    QAVGlobalSettings::announce(QAVGlobalSettingsDidChangeNotification, item.userNameKey,
                                QAVGlobalSettingsValueModified, sender);
    QAVGlobalSettings::announce(QAVGlobalSettingsDidChangeNotification, item.passwordKey,
                                QAVGlobalSettingsValueModified, sender);
    break;
  }
  return 0;
}

// Listens for updates and deletions. Calling it again replaces the earlier callback, since
// RegisteredCallback holds just one.
void QAVUpdatePreferences::registerKeychainCallback() {
  RegisteredCallback::shared().set(platform::addKeychainCallback(
      platform::kKeychainUpdateEventMask | platform::kKeychainDeleteEventMask,
      [](const platform::KeychainEvent& event) { QAVKeychainCallback(event); }));
  // Events come from the keychains this process has unlocked: make sure
  // the daemon's own are among them.
  QAVKeychainItem::openKeychain();
  QAVKeychainItem::closeKeychain();
}

// The empty callback takes the place of the registered one, which is removed as it is let go.
void QAVUpdatePreferences::removeKeychainCallback() { RegisteredCallback::shared().set({}); }
