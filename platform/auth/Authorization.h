#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"

// Our Authorization Services: rights that a process obtains and can pass to
// another process as a 32-byte external form.
//
// Nobody can be asked for a password here (there is no user interface), so
// the policy is fixed: a process running as root (effective uid 0) is granted
// any right it asks to extend; every other process is refused.
//
// The external form names a record that the layer keeps in a root-only folder,
// recordsDirectory() (systemPath("/var/run/quarix/auth"), 0700, owned by
// root): the holder's uid, the rights granted and an expiry. Another process
// running as root rebuilds the authorization from the form by reading that
// record; a process that cannot read the folder, a form without a record and
// an expired record all give errAuthorizationInvalidRef. The form is 32
// random bytes, so it cannot be guessed; only root can see the names of the
// records.
//
// An Authorization is used by one thread at a time.
namespace platform::auth {

using OSStatus = std::int32_t;

// The platform's result codes.
inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidSet = -60001;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationInvalidPointer = -60004;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;
inline constexpr OSStatus errAuthorizationExternalizeNotAllowed = -60009;

using AuthorizationFlags = std::uint32_t;
inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 2;
inline constexpr AuthorizationFlags kAuthorizationFlagPartialRights = 4;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 8;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 16;

// One right asked for or granted: its name, an optional value and flags
// (kept with the right; the policy does not look at them).
struct AuthorizationItem {
  std::string name;
  Data value;
  std::uint32_t flags = 0;
};
using AuthorizationRights = std::vector<AuthorizationItem>;

inline constexpr std::size_t kAuthorizationExternalFormLength = 32;
struct AuthorizationExternalForm {
  std::array<std::uint8_t, kAuthorizationExternalFormLength> bytes{};
};

// How long an externalised authorization can be rebuilt.
inline constexpr double kAuthorizationRecordLifetimeSeconds = 300;

class Authorization;
// An authorization reference; releasing it frees the authorization (its
// record stays until it expires, so a form already handed on stays usable).
using AuthorizationRef = std::unique_ptr<Authorization>;

class Authorization {
 public:
  ~Authorization();
  Authorization(const Authorization&) = delete;
  Authorization& operator=(const Authorization&) = delete;

  // A new authorization held by this process (its effective uid). With rights
  // and kAuthorizationFlagExtendRights they are asked for at once, as by
  // copyRights; when that fails no authorization is made.
  static OSStatus create(const AuthorizationRights* rights, AuthorizationFlags flags,
                         AuthorizationRef* authorization);

  // Answers whether the rights are held. Rights not yet held are obtained
  // with kAuthorizationFlagExtendRights when the policy grants them: without
  // that flag errAuthorizationDenied; refused by the policy,
  // errAuthorizationInteractionNotAllowed without
  // kAuthorizationFlagInteractionAllowed, else errAuthorizationDenied. With
  // kAuthorizationFlagPartialRights whatever can be had is granted and the
  // call succeeds; otherwise it is all or nothing. `authorizedRights`, when
  // given, receives the requested rights now held.
  OSStatus copyRights(const AuthorizationRights& rights, AuthorizationFlags flags,
                      AuthorizationRights* authorizedRights);

  // Writes (or refreshes) the record and gives its 32-byte form. Only a root
  // process can write records: others get errAuthorizationExternalizeNotAllowed.
  OSStatus makeExternalForm(AuthorizationExternalForm* form);
  // Rebuilds an authorization from its form (see above).
  static OSStatus createFromExternalForm(const AuthorizationExternalForm& form,
                                         AuthorizationRef* authorization);

  // Frees the authorization; kAuthorizationFlagDestroyRights also removes its
  // record, so its form can no longer be rebuilt anywhere.
  static OSStatus free(AuthorizationRef authorization, AuthorizationFlags flags);

  // Who obtained the rights: the creating process's effective uid, or the
  // uid recorded in the form it was rebuilt from.
  uid_t holder() const { return holder_; }

  // The folder of the records and the record of one form.
  static std::string recordsDirectory();
  static std::string recordPath(const AuthorizationExternalForm& form);

 private:
  Authorization(uid_t holder, std::vector<std::string> rights, std::optional<double> expires,
                std::optional<AuthorizationExternalForm> form);
  bool holds(const std::string& right) const;

  uid_t holder_;
  std::vector<std::string> rights_;
  // Reference date seconds after which the rights lapse (set once externalised).
  std::optional<double> expires_;
  std::optional<AuthorizationExternalForm> form_;
};

}  // namespace platform::auth
