#pragma once

#include <filesystem>
#include <vector>

#include "platform/keychain/KeychainStatus.h"

// Keychain search lists, one per preference domain, kept in one file of the
// layer, systemPath("/Library/Preferences/com.quarix.keychains.plist").
// Nothing on this system searches keychains implicitly: the lists are kept
// for the programs that manage them. A new keychain joins the common list;
// a deleted one leaves every list.
namespace platform {

enum class KeychainPreferenceDomain : int { User = 0, System = 1, Common = 2, Dynamic = 3 };

// The keychain paths of the domain's list, in order. The user and dynamic
// domains are not kept (kKeychainUnimplemented).
KeychainStatus copyKeychainSearchList(KeychainPreferenceDomain domain,
                                      std::vector<std::filesystem::path>* list);
KeychainStatus setKeychainSearchList(KeychainPreferenceDomain domain,
                                     const std::vector<std::filesystem::path>& list);

std::filesystem::path keychainSearchListFile();

}  // namespace platform
