/*
 * Finds the rule for an item, turns it into numeric ids and applies these to the folders and links
 * it creates. permissionsOfItemAtPath picks the rule, ensureOwnerIdsAndPermissionsSpecified
 * resolves its names through the user manager's tables, and the two create methods do both before
 * they make or remove the item concerned. Rules and parents are worked out on system paths, and
 * only the calls that touch the disk use the mapped path. The walks are passed straight on to the
 * functions in the installer namespace.
 */
#include "installer/filemanager/QMEInstallerFileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include "foundation/logger/Logger.h"
#include "installer/common/InstallerConstants.h"
#include "installer/common/ManifestConstants.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"

using installer::FileType;
using installer::PermissionRule;

namespace {

// Callers may pass a null error; the text is then dropped and the return value alone tells of the
// failure.
void setError(foundation::Error* error, std::string text) {
  if (error) *error = {kQMEInstallerErrorDomain, kQMEInstallerErrorCode, std::move(text), 0};
}

std::string idText(const std::optional<uint32_t>& id) { return id ? std::to_string(*id) : "(null)"; }

std::string describeTable(const QMEInstallerUserManager::Table& table) {
  std::string out = "{";
  for (const auto& [name, id] : table) out += (out.size() > 1 ? "; " : "") + name + " = " + std::to_string(id);
  return out + "}";
}

// The parent of a system path; nothing for "/" or a path without a "/".
std::optional<std::string> parentOf(const std::string& path) {
  // Repeated calls climb to the root and stop: "/Library/Logs" gives "/Library", then "/", then
  // nothing. The loops over ancestors rely on that end.
  if (path.size() < 2) return std::nullopt;
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool runningAsRoot() { return ::geteuid() == 0; }

}  // namespace

std::optional<std::string> QMEInstallerFileManager::userNameFromFileInfo(const PermissionRule& rule,
                                                                         foundation::Error* error) {
  // A name is returned as given, without checking that such an account exists, and wins over an
  // id. Of the ids only 0 can be turned into a name here.
  if (rule.ownerName) return rule.ownerName;
  if (rule.ownerId) {
    if (*rule.ownerId == 0) return std::string(kQMEUserRoot);
    setError(error, "Error: unknown user id: " + idText(rule.ownerId) + " read from manifest for path " + rule.path);
    return std::nullopt;
  }
  setError(error, "Error: no user name or id in manifest for path " + rule.path);
  return std::nullopt;
}

std::optional<std::string> QMEInstallerFileManager::groupNameFromFileInfo(const PermissionRule& rule,
                                                                          foundation::Error* error) {
  // Works like the user lookup, with two known ids: 0 gives the wheel group and 80 the admin
  // group.
  if (rule.groupName) return rule.groupName;
  if (rule.groupId) {
    if (*rule.groupId == 0) return std::string(kQMEGroupWheel);
    if (*rule.groupId == 80) return std::string(kQMEGroupAdmin);
    setError(error, "Error: unknown group id: " + idText(rule.groupId) + " read from manifest for path " + rule.path);
    return std::nullopt;
  }
  setError(error, "Error: no group name or id in manifest for path " + rule.path);
  return std::nullopt;
}

std::optional<PermissionRule> QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(
    const PermissionRule& rule, foundation::Error* error, QMEInstallerUserManager& manager) {
  // A complete rule comes back whole, names and path included, and its ids are not looked up.
  if (rule.ownerId && rule.groupId && rule.mode) return rule;
  // The mode has no fallback, so a rule without one fails before the account tables are fetched.
  if (!rule.mode) {
    setError(error, "Posix permissions missing from info: " + installer::describe(rule) + "\n");
    return std::nullopt;
  }
  auto users = manager.users();
  auto groups = manager.groups();
  // Both name lookups write to this one error, so when both fail the group's text is the one that
  // remains. A name that is merely absent from its table leaves it empty; the printed tables then
  // show why.
  foundation::Error lookupError;
  std::optional<uint32_t> owner = rule.ownerId;
  std::optional<uint32_t> group = rule.groupId;
  // An id in the rule is kept even when a name is present too, the reverse of
  // userNameFromFileInfo. The name is consulted only when the id is missing.
  if (!owner) {
    if (auto name = userNameFromFileInfo(rule, &lookupError)) {
      if (auto found = users.find(*name); found != users.end()) owner = found->second;
    }
  }
  if (!group) {
    if (auto name = groupNameFromFileInfo(rule, &lookupError)) {
      if (auto found = groups.find(*name); found != groups.end()) group = found->second;
    }
  }
  if (owner && group) {
    // The result is a fresh rule with just the three numbers, so names, flags and path are gone
    // from it.
    PermissionRule ids;
    ids.ownerId = owner;
    ids.groupId = group;
    ids.mode = rule.mode;
    return ids;
  }
  setError(error, "Cannot resolve user id or group id from info: " + installer::describe(rule) +
                      "\n\tusing groups: " + describeTable(groups) + "\n\tand users: " + describeTable(users) +
                      "\n\terror:" + lookupError.localizedDescription);
  return std::nullopt;
}

bool QMEInstallerFileManager::walkDirectory(const std::string& root, const std::string& currentPath,
                                            const std::optional<std::string>& excludedPath,
                                            const installer::ItemVisitor& visitor) {
  std::vector<std::string> prefixes;
  if (excludedPath) prefixes.push_back(*excludedPath);
  return installer::walkDirectoryTree(root, currentPath, prefixes, visitor);
}

bool QMEInstallerFileManager::walkDirectory(const std::string& root, const std::string& currentPath,
                                            const std::optional<std::vector<std::string>>& excludedPaths,
                                            const installer::ItemVisitor& visitor) {
  // No list and an empty list mean the same: nothing is excluded.
  return installer::walkDirectoryTree(root, currentPath, excludedPaths.value_or(std::vector<std::string>{}),
                                      visitor);
}

bool QMEInstallerFileManager::breadthFirstSearchOfDirectory(const std::string& start,
                                                            const installer::FolderFilter& filter,
                                                            const installer::ItemVisitor& visitor) {
  return installer::breadthFirstSearch(start, filter, visitor);
}

// The user manager is held by plain pointer and not owned, so one passed in must outlive this
// object.
QMEInstallerFileManager::QMEInstallerFileManager(std::optional<installer::PermissionRules> rules,
                                                 QMEInstallerUserManager* users)
    : rules_(rules ? std::move(*rules) : installer::defaultPermissionRules()),
      users_(users ? users : &QMEInstallerUserManager::defaultManager()) {}

// Tries an exact rule at the path first, then wildcard rules at its ancestors from the nearest up.
// For the regular file "/Library/Logs/a/b.log" the built-in table has nothing at the path or at
// "/Library/Logs/a", so the wildcard at "/Library/Logs" gives 0640. Climbing goes by whole
// components, so "/usr/bin2/tool" never meets the "/usr/bin" rule.
std::optional<PermissionRule> QMEInstallerFileManager::permissionsOfItemAtPath(const std::string& path,
                                                                               FileType type) const {
  std::optional<PermissionRule> found;
  if (auto table = rules_.find(type); table != rules_.end()) {
    const auto& byPath = table->second;
    auto firstOf = [&byPath](const std::string& at, bool wildcard) -> std::optional<PermissionRule> {
      auto rules = byPath.find(at);
      if (rules == byPath.end()) return std::nullopt;
      // The first rule with the wanted wildcard flag wins; later ones of the same kind at that
      // path have no effect.
      for (const auto& rule : rules->second)
        if (rule.isWildcardPath == wildcard) return rule;
      return std::nullopt;
    };
    // A wildcard rule never applies to its own path; the nearest ancestor
    // with one does.
    found = firstOf(path, false);
    for (auto at = parentOf(path); !found && at; at = parentOf(*at)) found = firstOf(*at, true);
  }
  // An executable lookup always yields a rule with the flag set. When nothing matched, that rule
  // is otherwise empty and will fail later in ensureOwnerIdsAndPermissionsSpecified for lack of a
  // mode.
  if (type == FileType::Executable && !(found && found->isExecutable)) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Warning: Ownership and permissions plist files should have %s = YES for %s entries.",
               kManifestIsExecutable, kManifestFileTypeExecutable);
    PermissionRule copy = found.value_or(PermissionRule{});
    copy.isExecutable = true;
    return copy;
  }
  return found;
}

bool QMEInstallerFileManager::createDirectoryWithIntermediatesAtPath(const std::string& path,
                                                                     foundation::Error* error) {
  // A relative path would never reach an existing root.
  if (path.empty() || path.front() != '/') {
    setError(error, "Path must be absolute: " + path);
    return false;
  }
  // Trailing slashes have to go, because the parent of "/a/b/" would come out as "/a/b": the same
  // folder would be listed twice and its second mkdir would fail.
  std::string target = path;
  while (target.size() > 1 && target.back() == '/') target.pop_back();

  std::deque<std::string> missing;
  std::optional<std::string> at = target;
  struct stat st {};
  // Climbs only while the item is reported as not there; any other failure ends the climb. lstat
  // makes a dangling link count as present. Pushing to the front puts parents before children:
  // with only "/Library" existing, "/Library/Printers/Quarix" gives "/Library/Printers" and then
  // "/Library/Printers/Quarix".
  while (at && ::lstat(platform::systemPath(*at).c_str(), &st) != 0 && errno == ENOENT) {
    missing.push_front(*at);
    at = parentOf(*at);
  }
  // This check follows links, unlike the climb, so a link to a folder serves as a starting point
  // while a file or a dangling link does not. Nothing has been created yet when it fails.
  if (!at || ::stat(platform::systemPath(*at).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;

  bool ownershipNoted = false;
  for (const auto& folder : missing) {
    const std::string real = platform::systemPath(folder);
    std::optional<PermissionRule> ids;
    if (auto rule = permissionsOfItemAtPath(folder, FileType::Directory)) {
      // Resolved before mkdir, so a folder whose owner cannot be determined is not made. Folders
      // made earlier in the loop stay in place after a failure.
      ids = ensureOwnerIdsAndPermissionsSpecified(*rule, error, *users_);
      if (!ids) return false;
    }
    // Made private first, so no looser mode is ever visible.
    if (::mkdir(real.c_str(), 0700) != 0) {
      // A folder that someone else creates after the climb makes mkdir fail too, so it is not
      // taken over and given the rule's owner and mode.
      if (error) *error = foundation::fileWriteError(errno, real);
      return false;
    }
    // A folder without a rule keeps the private mode it was made with.
    if (!ids) continue;
    // Owner and mode are set through this descriptor, so both reach the same folder even if its
    // name is replaced in between. A link put in its place is refused at the open.
    platform::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool done = static_cast<bool>(fd);
    if (done && runningAsRoot()) {
      done = ::fchown(fd.get(), *ids->ownerId, *ids->groupId) == 0;
    } else if (done && !ownershipNoted) {
      ownershipNoted = true;
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Not running as root: owner and group of %s left unchanged",
                 real.c_str());
    }
    // The mode comes after the owner because a change of owner can clear set-id bits, and because
    // access should open up only once the right owner is in place. fchmod ignores the umask, and
    // the mask drops anything beyond permission, set-id and sticky bits.
    if (done) done = ::fchmod(fd.get(), static_cast<mode_t>(*ids->mode & 07777)) == 0;
    if (!done) {
      if (error) *error = foundation::fileWriteError(errno, real);
      return false;
    }
  }
  return true;
}

bool QMEInstallerFileManager::createSymbolicLinkAtPath(const std::string& path, const std::string& destination,
                                                       const PermissionRule& permissions, bool replaceExisting,
                                                       foundation::Error* error) {
  // Resolved before anything is removed, so an unusable rule leaves the existing item alone. The
  // rule needs a mode even though none is applied to the link.
  auto ids = ensureOwnerIdsAndPermissionsSpecified(permissions, error, *users_);
  if (!ids) return false;
  const std::string real = platform::systemPath(path);
  struct stat st {};
  // Whatever lies there, a dangling link included, goes first.
  if (replaceExisting && ::lstat(real.c_str(), &st) == 0) {
    // A link to a folder is not a folder to lstat, so only the link is unlinked and its target
    // stays. A real folder goes only if it is empty, as rmdir refuses otherwise.
    int removed = S_ISDIR(st.st_mode) ? ::rmdir(real.c_str()) : ::unlink(real.c_str());
    if (removed != 0) {
      setError(error, "Failed to delete symbolic link " + path + ". " +
                          foundation::description(foundation::fileWriteError(errno, real)) + " ");
      return false;
    }
  }
  // The destination is stored exactly as given, without the mapping applied to the link's own
  // path. If something is still there, the call fails and leaves it.
  if (::symlink(destination.c_str(), real.c_str()) != 0) {
    if (error) *error = foundation::fileWriteError(errno, real);
    return false;
  }
  if (runningAsRoot()) {
    // lchown acts on the link; chown would change the owner of whatever it points to. The new link
    // stays in place if this fails.
    if (::lchown(real.c_str(), *ids->ownerId, *ids->groupId) != 0) {
      // Copied at once because logging may change errno before the text is built.
      int saved = errno;
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to set attributes on symbolic file: %s", real.c_str());
      setError(error, "Unable to set attributes on symbolic file: " + real + " (system errno " +
                          std::to_string(saved) + " error: " + std::strerror(saved) + ")");
      return false;
    }
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Not running as root: owner and group of %s left unchanged", real.c_str());
  }
  // Links have no mode of their own here: that step is done by definition.
  return true;
}
