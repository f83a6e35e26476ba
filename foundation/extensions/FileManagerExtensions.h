#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/extensions/Error.h"

// Additions to the file manager: attributes of root-and-admin-owned files,
// deep directories, copy-and-overwrite, and paths expanded for every user with
// a one-star wildcard in the last component.
//
// Paths are real file-system paths (callers map system paths with
// platform::systemPath()); "~/" paths expand below the home root, which is
// mapped here.
namespace foundation::NSFileManagerExtensions {

struct FileAttributes {
  std::optional<uid_t> ownerAccountID;
  std::optional<gid_t> groupOwnerAccountID;
  std::optional<mode_t> posixPermissions;
  bool operator==(const FileAttributes&) const = default;
};

// Error of the wildcard match.
inline constexpr const char* kExtensionsErrorDomain = "com.quarix.extensions";
inline constexpr long kWildcardSplitErrorCode = 1;

// root, the admin group, 0755 / 0644.
const FileAttributes& rootAdminDirectoryAttributes();
const FileAttributes& rootAdminFileAttributes();

// Creates the directory and any missing parents; the attributes are set on
// every directory created.
bool createDeepDirectoryAtPath(const std::string& path, const FileAttributes& attributes, Error* error);

// Replaces the destination atomically with the source's contents, then gives
// it the source's owner, group, permissions and modification time.
bool copyAndOverwriteItemAtPath(const std::string& source, const std::string& destination, Error* error);

// Sets the given attributes on an existing file.
bool setAttributes(const FileAttributes& attributes, const std::string& path, Error* error);

// "~/rest" gives "<home root>/<entry>/rest" for every entry of the home root;
// another path gives itself; nil or blank gives an empty array. Nothing (and
// the error) when the home root cannot be listed.
std::optional<std::vector<std::string>> expandPathForAllUsers(const std::optional<std::string>& path,
                                                              Error* error);

// The existing paths that the (expanded) path names; its last component may
// hold one "*". Nothing (and the error) when a directory cannot be listed for
// another reason than not existing.
std::optional<std::vector<std::string>> matchesForWildCardedPath(const std::optional<std::string>& path,
                                                                 Error* error);

// The wildcard rule on one name: before and after the first "*", compared
// without regard to case, without letting the two parts overlap.
bool wildcardComponentMatches(const std::string& pattern, const std::string& name);

}  // namespace foundation::NSFileManagerExtensions
