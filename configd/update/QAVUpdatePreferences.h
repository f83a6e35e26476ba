#pragma once

#include <string>

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/keychain/KeychainEvents.h"
#include "platform/keychain/KeychainSearchList.h"

// The update daemon's preference domain (com.quarix.qau): schedule, the
// primary and secondary update locations with their proxies, and update
// logging. The locations' credentials live in the keychains (credential keys
// of the base class); this class also keeps those keychains in order at
// start-up (the secure keychain made from the older standard one, recreated
// when it no longer opens, both out of the search lists), announces changes
// of the four update items made by anyone, and takes over the update
// pre-configuration file of the on-premise editions.
//
// Threads: as its base. The class operations, `preConfiguration` and the
// keychain callback belong to the daemon's main thread (start-up, its run
// loop, shutdown).
class QAVUpdatePreferences : public QAVGlobalSettings {
 public:
  // `defaultAutoUpdatePreferences` followed by `defaultAutoUpdateLoggingPreferences`.
  platform::Dictionary defaults() override;
  static platform::Dictionary defaultAutoUpdatePreferences();
  static platform::Dictionary defaultAutoUpdateLoggingPreferences();

  // Takes over the update pre-configuration file: its credentials into the
  // four update items (all four are written), its plain keys into the
  // domain, then the file is removed. true when there was none or it was
  // taken over; false when it was refused or unreadable (removed, nothing
  // changed).
  bool preConfiguration();

  // Creates the secure keychain when it is missing and copies the standard
  // keychain's items into it.
  static void migrateToSecureKeychain();
  // Recreates the secure keychain when its password no longer opens it, the
  // old file kept aside; true when it did.
  static bool resetSecureKeychain();
  // Copies the five known items from the standard keychain into the secure
  // one; false when either does not open.
  static bool copyContentToSecureKeychain();
  // Removes the keychain at `path` (a system path) from the search list of
  // `domain`; nothing when no keychain is there.
  static void removeKeychain(const std::string& path, platform::KeychainPreferenceDomain domain);

  // Installs QAVKeychainCallback for item updates and deletions, on the
  // calling thread's run loop; removed by removeKeychainCallback.
  static void registerKeychainCallback();
  static void removeKeychainCallback();

 protected:
  friend class QAVGlobalSettings;  // create<QAVUpdatePreferences>
  using QAVGlobalSettings::QAVGlobalSettings;
};

// For an updated or deleted item labelled as one of the four update items:
// after 0.5 s on the calling thread, a change of the item's user-name key,
// then of its password key, from "com.quarix.keychain.qau". Answers 0.
int QAVKeychainCallback(const platform::KeychainEvent& event);

inline constexpr const char* kQAVPrimaryServiceName = "Primary Server";
inline constexpr const char* kQAVSecondaryServiceName = "Secondary Server";
inline constexpr const char* kQAVPrimaryProxyServiceName = "Primary Proxy";
inline constexpr const char* kQAVSecondaryProxyServiceName = "Secondary Proxy";
inline constexpr const char* kQAVCloudCredentialsServiceName = "Quarix Cloud Credentials";
// The sender of the keychain callback's announcements.
inline constexpr const char* kQAVKeychainServiceName = "com.quarix.keychain.qau";
// A system path, mapped below the root when used.
inline constexpr const char* kQAVUpdatePreConfigPath =
    "/Library/Application Support/Quarix/updateconfig.plist";
