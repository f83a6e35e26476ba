/*
 * Answers access questions about a user id, a key or a selector by exact, case-sensitive
 * comparison with fixed values and tables. The checks are independent: the key and selector tests
 * know nothing of the caller, so whoever uses them must combine them with the privilege test.
 */
#include "configd/settings/CallerRules.h"

#include <unistd.h>

#include "configd/settings/CredentialKeys.h"

namespace configd {
namespace {

constexpr UserWritableKey kUserWritableKeys[] = {
    // The user-interface server notes who is logged in.
    {"com.quarix.helm", "QMEHelmLastLoggedInUser"},
};

constexpr std::string_view kRootOnlySelectors[] = {
    "registerDefaults:",    "restoreDefaultsForKeys:sender:", "persistBlob:forKey:sender:",
    "persistedBlobForKey:", "deletePersistedBlobForKey:",     "persistedBlobKeys",
};

}  // namespace

// The effective user is read on each call: a daemon running as 1005 accepts 0 and 1005.
bool isPrivilegedCaller(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

bool isSecretKey(std::string_view key) {
  return key == "TamperProtectionHash" || credentialReadKey(key) || credentialWriteKey(key);
}

std::span<const UserWritableKey> userWritableKeys() { return kUserWritableKeys; }

bool userMayWriteKey(std::string_view domain, std::string_view key) {
  for (const UserWritableKey& entry : kUserWritableKeys) {
    if (domain == entry.domain && key == entry.key) return true;
  }
  return false;
}

bool isRootOnlySelector(std::string_view selector) {
  for (std::string_view rootOnly : kRootOnlySelectors) {
    if (selector == rootOnly) return true;
  }
  return false;
}

}  // namespace configd
