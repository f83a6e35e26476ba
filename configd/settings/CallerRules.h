#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

// Who may read and write what over the settings sockets. A caller is known
// by the user id of its socket (SO_PEERCRED); root may do everything. Any
// other user is an ordinary user's process, which never reads a secret and
// writes only the keys such processes write (the user-interface server and
// the scan agent of a logged-in user); the scans domain adds its owner rules.
namespace configd {

// Whether a caller may do everything: root, or the daemon's own user (who
// owns every file the daemon keeps, so nothing is hidden from it; that is
// root on a real installation and the owner of a sandbox run by a user).
bool isPrivilegedCaller(uid_t uid);

// The name of the exception a refused call answers.
inline constexpr const char* kSettingsAccessException = "QAVGlobalSettingsAccessException";

// Keys served to and written by root only, in every domain: the keychain
// credential keys and the tamper-protection password's digest.
bool isSecretKey(std::string_view key);

// A key an ordinary user's process may write, outside the scans domain.
struct UserWritableKey {
  const char* domain;  // the domain identifier
  const char* key;
};
std::span<const UserWritableKey> userWritableKeys();
bool userMayWriteKey(std::string_view domain, std::string_view key);

// Selectors an ordinary user's process may not call at all: defaults and
// every blob.
bool isRootOnlySelector(std::string_view selector);

}  // namespace configd
