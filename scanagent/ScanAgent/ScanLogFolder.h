#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/UniqueFd.h"

// Where a scan's logs live and the file-system steps around them. Every step
// in a home folder is taken with the owner's identity (the calling thread's
// own, `platform::ScopedFsIdentity`), every step in the system's log folder
// with the agent's.
namespace scanagent {

// The system's scan-log folder (an absolute system path).
inline constexpr const char* kSystemScanLogFolder = "/Library/Logs/Quarix Anti-Virus/Scans";
// The scan-log folder below a home.
inline constexpr const char* kHomeScanLogFolder = "/Library/Logs/Quarix Anti-Virus/Scans";

// The home folder of a user from the user database (an absolute system
// path); empty for user 0 and for a user without an entry.
std::string QAVHomeForUser(uid_t uid);

// The identity the log's steps are taken with.
struct LogOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The log folder of a scan's owner (mapped through systemPath): below the
// owner's home when the owner may write to it, else the system's folder;
// with the identity for it (nothing: the agent's own).
struct LogFolder {
  std::string path;
  std::optional<LogOwner> owner;
};
LogFolder logFolderForOwner(uid_t ownerUid);

// Makes the folder when it is missing: each missing component singly, from
// the top, stopping at the first that cannot be made.
void makeFolders(const std::string& folder);

// Opens a folder without following a link at its end; nothing when it is
// missing, a link or no folder.
platform::UniqueFd openFolder(const std::string& folder);

// Deletes the oldest logs (by creation date: birth time, else modification
// time) of the folder so that a new one leaves at most `limit`; nothing for a
// limit of 0 or less. Only regular files count; names beginning with "." are
// left alone. Files with the same creation date count once.
void deleteOldLogs(int folder, std::int64_t limit);

}  // namespace scanagent
