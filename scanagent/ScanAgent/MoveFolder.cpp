/*
 * Prepares what a scan run passes on for cleaning: its options, with the default move folder
 * resolved and created when threats may be moved there, and the user that file changes act as.
 * Options that move nothing, or name another folder, pass through unchanged.
 */
#include "scanagent/ScanAgent/MoveFolder.h"

#include <sys/stat.h>

#include <string>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Users.h"

namespace scanagent {

namespace {

constexpr mode_t kSharedMoveFolderMode = S_ISVTX | S_IRWXU | S_IWGRP | S_IXGRP | S_IWOTH | S_IXOTH;  // 1733

// A missing key and a value that is not a string both read as empty text.
std::string textOf(const platform::Dictionary& options, std::string_view key) {
  const platform::Value* value = options.find(key);
  return value && value->isString() ? *value->asString() : std::string();
}

// Cleanup counts as moving only when its fallback for a failed cleanup is the move.
bool movesThreats(const platform::Dictionary& options) {
  const std::string action = textOf(options, foundation::scanThreatAction);
  const std::string failed = textOf(options, foundation::scanThreatCleanupFailedAction);
  return action == foundation::scanThreatActionMove ||
         (action == foundation::scanThreatActionCleanup && failed == foundation::scanThreatActionMove);
}

// Trailing slashes are ignored on both sides, though a lone "/" is kept.
bool isDefaultMoveFolder(std::string folder) {
  std::string standard(foundation::kScanThreatDefaultMoveFolder);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  while (standard.size() > 1 && standard.back() == '/') standard.pop_back();
  return folder == standard;
}

// Makes the parents as ordinary folders, the folder itself 1733 (chmod:
// the umask would take the bits mkdir is given).
void makeSharedMoveFolder(const std::string& folder) {
  // Whatever already has this name, even a link, is left with its mode.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) == 0) return;
  // For "/a/b/c" this makes "/a" and "/a/b". Results are ignored, since parents usually exist; the
  // last mkdir decides.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    ::mkdir(folder.substr(0, slash).c_str(), 0755);
  // Private until the chmod opens it.
  if (::mkdir(folder.c_str(), 0700) != 0) {
    quarix_diagnostics("scan", "Could not make the move folder %s", folder.c_str());
    return;
  }
  ::chmod(folder.c_str(), kSharedMoveFolderMode);
}

}  // namespace

platform::Dictionary cleanConfigurationFor(platform::Dictionary options) {
  const std::string folder = textOf(options, foundation::scanThreatMoveFolder);
  if (!movesThreats(options) || !isDefaultMoveFolder(folder)) return options;
  // Trailing slashes must go: the parent loop would otherwise make the folder itself as 0755, and
  // the final mkdir would fail.
  std::string place = platform::systemPath(std::string(foundation::kScanThreatDefaultMoveFolder));
  while (place.size() > 1 && place.back() == '/') place.pop_back();
  makeSharedMoveFolder(place);
  options.set(foundation::scanThreatMoveFolder, platform::Value(place));
  return options;
}

std::optional<CleanDOwner> fileOwnerOfScan(uid_t ownerUid) {
  if (ownerUid == 0) return std::nullopt;
  if (const auto user = platform::userByUid(ownerUid)) return CleanDOwner{user->uid, user->gid};
  // A user the system does not know gets no group of anyone's.
  return CleanDOwner{ownerUid, platform::groupIdByName("nogroup").value_or(65534)};
}

}  // namespace scanagent
