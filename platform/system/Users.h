#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// User and group look-ups (the system's user database through getpwuid_r and friends).
namespace platform {

struct UserRecord {
  std::string name;      // short (POSIX) name
  std::string fullName;  // first field of the comment (GECOS), may be empty
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
  std::string shell;
};

std::optional<UserRecord> userByUid(uid_t uid);
std::optional<UserRecord> userByName(const std::string& name);
std::optional<gid_t> groupIdByName(const std::string& name);

// The group that owns the system's administrator-owned files (the platform's
// admin group 80): install setting "platform"/"AdminGroupID", by default the
// gid of the group "sudo" where it exists, else 0.
gid_t adminGroupId();
// The folder holding the users' home folders (the platform's /Users): install
// setting "platform"/"UserHomeRoot", default "/home" on Linux. An absolute
// system path like any other: callers that list it map it with systemPath().
std::string userHomeRoot();

}  // namespace platform
