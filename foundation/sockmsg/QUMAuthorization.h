#pragma once

#include <optional>
#include <string_view>

#include "platform/auth/Authorization.h"
#include "platform/value/Value.h"

namespace foundation {

// Authorizations for one right, and (the data category) their 32-byte
// external form, with which a client passes its rights to a server inside a
// message (under kAuthorizationFormKey). References answered here belong to
// the caller; null means refused.
class QUMAuthorization {
 public:
  // createAuthorizationRefWithRight:interactionAllowed: an empty authorization
  // that then asks for the right, pre-authorised and extending rights, with
  // interaction when allowed. Null when the right is refused.
  static platform::auth::AuthorizationRef createAuthorizationRefWithRight(std::string_view right,
                                                                          bool interactionAllowed);

  // The data category:
  // createAuthorizationExternalForm: the 32-byte form, or nothing when the
  // layer refuses (or there is no authorization).
  static std::optional<platform::Data> createAuthorizationExternalForm(
      platform::auth::Authorization* authorization);
  // createAuthorizationRefFromExternalForm: the authorization rebuilt from
  // data of exactly 32 bytes, or null.
  static platform::auth::AuthorizationRef createAuthorizationRefFromExternalForm(const platform::Data& form);
  // authorizationExternalFormDataContainsRight: true when the authorization of
  // the form already holds exactly that right (nothing is asked or extended).
  static bool authorizationExternalFormDataContainsRight(const platform::Data& form, std::string_view right);
};

}  // namespace foundation
