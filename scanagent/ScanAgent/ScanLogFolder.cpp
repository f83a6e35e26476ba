/*
 * Picks the folder and identity for a scan's logs, then creates, opens and trims that folder. The
 * path chosen first feeds the two functions that make and open it, and the opened descriptor is
 * what the trimming works on. The identity taken while choosing ends with that call, so the caller
 * has to take on the returned owner again around the later steps.
 */
#include "scanagent/ScanAgent/ScanLogFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <utility>

#include "platform/core/SystemPath.h"
#include "platform/system/FsIdentity.h"
#include "platform/system/Users.h"

namespace scanagent {

std::string QAVHomeForUser(uid_t uid) {
  if (uid == 0) return "";
  auto user = platform::userByUid(uid);
  return user ? user->home : "";
}

LogFolder logFolderForOwner(uid_t ownerUid) {
  const std::string home = QAVHomeForUser(ownerUid);
  if (!home.empty()) {
    // The home came back as text only, so the entry is looked up again for its ids and name. An
    // entry gone in between leads to the system's folder.
    if (auto user = platform::userByUid(ownerUid)) {
      LogOwner owner{user->uid, user->gid, platform::groupsOfUser(user->name, user->gid)};
      // Asked with the owner's rights: the agent's own would find every home writable.
      platform::ScopedFsIdentity identity(owner.uid, owner.gid, owner.groups);
      // Without the check for an active identity, the answer would be the agent's own and not the
      // owner's.
      if (identity.active() && platform::mayWrite(platform::systemPath(home)))
        return {platform::systemPath(home + kHomeScanLogFolder), std::move(owner)};
    }
  }
  return {platform::systemPath(kSystemScanLogFolder), std::nullopt};
}

void makeFolders(const std::string& folder) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) == 0) return;
  std::string path;
  std::size_t start = 0;
  while (start < folder.size()) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    // Empty components are skipped, so "/a//b/" makes "/a" and then "/a/b".
    if (end > start) {
      path += "/" + folder.substr(start, end - start);
      ::mkdir(path.c_str(), 0777);
      // The result of mkdir is not used, as it also fails for a component that exists; stat
      // decides whether to go on.
      if (::stat(path.c_str(), &status) != 0) return;
    }
    start = end + 1;
  }
}

platform::UniqueFd openFolder(const std::string& folder) {
  return platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void deleteOldLogs(int folder, std::int64_t limit) {
  if (limit <= 0) return;
  // closedir closes the descriptor it was given, so the listing works on a duplicate and the
  // caller's stays open.
  platform::UniqueFd listing(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!listing) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
  if (!dir) return;
  // Ownership passes to the DIR only once fdopendir has succeeded; before that, the early return
  // still closes the duplicate.
  listing.release();
  std::map<std::pair<std::int64_t, std::uint32_t>, std::string> byCreation;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct statx status {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &status) != 0)
      continue;
    if (!S_ISREG(status.stx_mode)) continue;
    // Not every file system records a birth time, and the mask tells whether the field was filled
    // in.
    const statx_timestamp& created = (status.stx_mask & STATX_BTIME) ? status.stx_btime : status.stx_mtime;
    byCreation[{created.tv_sec, created.tv_nsec}] = name;
  }
  dir.reset();
  if (static_cast<std::int64_t>(byCreation.size()) < limit) return;
  // One more than the excess goes, to make room for the new log: 5 logs with a limit of 3 lose 3,
  // and the new one makes 3 again. The map is sorted by time, so the walk starts at the oldest.
  std::int64_t surplus = static_cast<std::int64_t>(byCreation.size()) - limit + 1;
  for (const auto& [created, name] : byCreation) {
    if (surplus-- <= 0) break;
    ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace scanagent
