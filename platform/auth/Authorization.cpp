#include "platform/auth/Authorization.h"

#include <unistd.h>

#include <algorithm>

#include "platform/auth/AuthorizationRecord.h"
#include "platform/system/Random.h"

namespace platform::auth {

namespace {

// The one rule: nobody can be asked, so only root obtains rights.
bool policyGrants(uid_t holder) { return holder == 0; }

}  // namespace

// A newly created authorization has neither expiry nor form; one rebuilt from a record has both.
Authorization::Authorization(uid_t holder, std::vector<std::string> rights, std::optional<double> expires,
                             std::optional<AuthorizationExternalForm> form)
    : holder_(holder), rights_(std::move(rights)), expires_(expires), form_(form) {}

Authorization::~Authorization() = default;

OSStatus Authorization::create(const AuthorizationRights* rights, AuthorizationFlags flags,
                               AuthorizationRef* authorization) {
  if (!authorization) return errAuthorizationInvalidPointer;
  // Cleared first, so that a failure further down leaves the caller with null and not with an
  // earlier authorization.
  authorization->reset();
  AuthorizationRef made(new Authorization(::geteuid(), {}, std::nullopt, std::nullopt));
  // Rights passed without the extend flag are not looked at: the call succeeds and the
  // authorization holds nothing.
  if (rights && !rights->empty() && (flags & kAuthorizationFlagExtendRights)) {
    const OSStatus status = made->copyRights(*rights, flags, nullptr);
    if (status != errAuthorizationSuccess) return status;
  }
  *authorization = std::move(made);
  return errAuthorizationSuccess;
}

// One expiry covers the whole set, and the exact moment of expiry already counts as lapsed. Only
// memory is consulted, so removing the record does not change an authorization that has already
// been rebuilt.
bool Authorization::holds(const std::string& right) const {
  if (expires_ && Date::now().secondsSinceReferenceDate >= *expires_) return false;
  return std::find(rights_.begin(), rights_.end(), right) != rights_.end();
}

OSStatus Authorization::copyRights(const AuthorizationRights& rights, AuthorizationFlags flags,
                                   AuthorizationRights* authorizedRights) {
  // Names are checked before anything is decided, so an empty name at the end of the list leaves
  // the authorization unchanged.
  for (const auto& item : rights)
    if (item.name.empty()) return errAuthorizationInvalidSet;
  const bool extend = flags & kAuthorizationFlagExtendRights;
  const bool partial = flags & kAuthorizationFlagPartialRights;
  // New names wait here until the loop has finished. A refusal without the partial flag then
  // returns with rights_ and authorizedRights untouched, even when earlier items were accepted.
  std::vector<std::string> obtained;
  AuthorizationRights granted;
  OSStatus failure = errAuthorizationSuccess;
  for (const auto& item : rights) {
    if (holds(item.name)) {
      granted.push_back(item);
      continue;
    }
    if (extend && policyGrants(holder_)) {
      obtained.push_back(item.name);
      granted.push_back(item);
      continue;
    }
    if (!extend)
      failure = errAuthorizationDenied;
    else
      failure = (flags & kAuthorizationFlagInteractionAllowed) ? errAuthorizationDenied
                                                               : errAuthorizationInteractionNotAllowed;
    if (!partial) return failure;
  }
  // A request may repeat a name: asking for "a" twice stores it once in rights_, while the granted
  // list keeps both items.
  for (auto& right : obtained)
    if (std::find(rights_.begin(), rights_.end(), right) == rights_.end())
      rights_.push_back(std::move(right));
  if (authorizedRights) *authorizedRights = std::move(granted);
  return errAuthorizationSuccess;
}

OSStatus Authorization::makeExternalForm(AuthorizationExternalForm* form) {
  if (!form) return errAuthorizationInvalidPointer;
  // The records live where only root can write.
  if (::geteuid() != 0) return errAuthorizationExternalizeNotAllowed;
  AuthorizationExternalForm named;
  // An existing form is used again, so a second call rewrites the same record and forms already
  // handed on see the current rights.
  if (form_) {
    named = *form_;
  } else {
    fillRandom(named.bytes);
  }
  // The expiry is fixed the first time and kept afterwards. Externalised at second 1000 it is
  // 1300, and a call at 1200 still writes 1300; passing a rebuilt authorization on does not
  // prolong it either.
  const double expires =
      expires_.value_or(Date::now().secondsSinceReferenceDate + kAuthorizationRecordLifetimeSeconds);
  if (!record::write(named, record::Record{holder_, rights_, Date{expires}})) return errAuthorizationInternal;
  // Set only after the record is written. A failed write must not give the authorization an expiry
  // or a form that names nothing.
  form_ = named;
  expires_ = expires;
  *form = named;
  return errAuthorizationSuccess;
}

OSStatus Authorization::createFromExternalForm(const AuthorizationExternalForm& form,
                                               AuthorizationRef* authorization) {
  if (!authorization) return errAuthorizationInvalidPointer;
  authorization->reset();
  auto found = record::read(form);
  if (!found) return errAuthorizationInvalidRef;
  // The form is kept so that the rebuilt authorization can refresh or destroy the same record.
  authorization->reset(new Authorization(found->holder, std::move(found->rights),
                                         found->expires.secondsSinceReferenceDate, form));
  return errAuthorizationSuccess;
}

// Takes ownership, so the authorization is released on return whatever the flags. Without a form
// there is no record to remove.
OSStatus Authorization::free(AuthorizationRef authorization, AuthorizationFlags flags) {
  if (!authorization) return errAuthorizationInvalidRef;
  if ((flags & kAuthorizationFlagDestroyRights) && authorization->form_)
    record::remove(*authorization->form_);
  return errAuthorizationSuccess;
}

std::string Authorization::recordsDirectory() { return record::directory(); }

std::string Authorization::recordPath(const AuthorizationExternalForm& form) { return record::path(form); }

}  // namespace platform::auth
