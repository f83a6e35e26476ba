#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/auth/Authorization.h"

// The records behind external forms: one binary property list per form,
// "<64 hex digits of the form>.plist", in a root-only folder, holding
// {"Holder": uid, "Rights": [names], "Expires": date}.
namespace platform::auth::record {

struct Record {
  uid_t holder = 0;
  std::vector<std::string> rights;
  Date expires;
};

std::string directory();
std::string path(const AuthorizationExternalForm& form);

// False when the folder cannot be made (or is not) a root-owned 0700 folder,
// or the record cannot be written. Writing removes expired records on the way.
bool write(const AuthorizationExternalForm& form, const Record& record);
// The record of the form, or nothing: no record, a folder or file that only
// root should be able to write but others can, an unreadable or malformed
// record, or one that expired (which is removed).
std::optional<Record> read(const AuthorizationExternalForm& form);
void remove(const AuthorizationExternalForm& form);

}  // namespace platform::auth::record
