/*
 * Obtains an authorization for a single right, converts it to and from a byte form, and checks
 * whether a received form holds a given right. One side creates the reference and exports it; the
 * other rebuilds a temporary reference from the bytes, queries it and frees it. Failures of the
 * authorization layer are folded into null, nothing or false, so the status code does not reach
 * the caller.
 */
#include "foundation/sockmsg/QUMAuthorization.h"

#include <algorithm>

namespace foundation {

namespace auth = platform::auth;

namespace {

auth::AuthorizationRights oneRight(std::string_view right) {
  return {auth::AuthorizationItem{std::string(right), {}, 0}};
}

}  // namespace

auth::AuthorizationRef QUMAuthorization::createAuthorizationRefWithRight(std::string_view right,
                                                                         bool interactionAllowed) {
  auth::AuthorizationRef authorization;
  if (auth::Authorization::create(nullptr, auth::kAuthorizationFlagDefaults, &authorization) !=
      auth::errAuthorizationSuccess)
    return nullptr;
  // Extending rights lets the request gain a right that the new, empty authorization does not
  // hold; interaction is added just when the caller permits it.
  auth::AuthorizationFlags flags =
      auth::kAuthorizationFlagPreAuthorize | auth::kAuthorizationFlagExtendRights;
  if (interactionAllowed) flags |= auth::kAuthorizationFlagInteractionAllowed;
  if (authorization->copyRights(oneRight(right), flags, nullptr) != auth::errAuthorizationSuccess) {
    // The reference exists even though the right was refused, so it is released here before null
    // is returned.
    auth::Authorization::free(std::move(authorization), auth::kAuthorizationFlagDefaults);
    return nullptr;
  }
  return authorization;
}

std::optional<platform::Data> QUMAuthorization::createAuthorizationExternalForm(
    auth::Authorization* authorization) {
  if (!authorization) return std::nullopt;
  auth::AuthorizationExternalForm form;
  if (authorization->makeExternalForm(&form) != auth::errAuthorizationSuccess) return std::nullopt;
  return platform::Data(form.bytes.begin(), form.bytes.end());
}

auth::AuthorizationRef QUMAuthorization::createAuthorizationRefFromExternalForm(const platform::Data& form) {
  // The length is checked before the copy, which writes as many bytes as the input has into a
  // fixed-size array.
  if (form.size() != auth::kAuthorizationExternalFormLength) return nullptr;
  auth::AuthorizationExternalForm external;
  std::copy(form.begin(), form.end(), external.bytes.begin());
  auth::AuthorizationRef authorization;
  if (auth::Authorization::createFromExternalForm(external, &authorization) != auth::errAuthorizationSuccess)
    return nullptr;
  return authorization;
}

bool QUMAuthorization::authorizationExternalFormDataContainsRight(const platform::Data& form,
                                                                  std::string_view right) {
  auto authorization = createAuthorizationRefFromExternalForm(form);
  if (!authorization) return false;
  auth::AuthorizationRights granted;
  // Default flags neither extend rights nor allow interaction, so this asks what the authorization
  // holds already.
  const bool held = authorization->copyRights(oneRight(right), auth::kAuthorizationFlagDefaults, &granted) ==
                    auth::errAuthorizationSuccess;
  // The temporary reference is freed whether or not the right was held, which is why the result is
  // kept in a local first.
  auth::Authorization::free(std::move(authorization), auth::kAuthorizationFlagDefaults);
  // Success alone is not enough: the answer must be one item whose name equals the requested right
  // in full.
  return held && granted.size() == 1 && granted[0].name == right;
}

}  // namespace foundation
