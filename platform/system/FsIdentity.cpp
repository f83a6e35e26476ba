#include "platform/system/FsIdentity.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The raw system calls: the C library's setgroups changes every thread of
// the process, the kernel's only the caller.
bool setThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

std::vector<gid_t> threadGroups() {
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return {};
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  groups.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
  return groups;
}

// setfsuid and setfsgid answer the previous value, and the previous value
// again when the switch was refused: asking once more tells which.
uid_t currentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t currentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

}  // namespace

ScopedFsIdentity::ScopedFsIdentity(uid_t uid, gid_t gid, std::vector<gid_t> groups)
    : previousUid_(currentFsUid()), previousGid_(currentFsGid()), previousGroups_(threadGroups()) {
  if (groups.empty()) groups.push_back(gid);
  // Only a privileged thread may change its groups; one that is not keeps
  // its own, which are those of the only user it may become.
  groupsChanged_ = setThreadGroups(groups);
  ::setfsgid(gid);
  ::setfsuid(uid);
  active_ = currentFsGid() == gid && currentFsUid() == uid;
  if (!active_) restore();
}

ScopedFsIdentity::~ScopedFsIdentity() {
  if (active_) restore();
}

void ScopedFsIdentity::restore() {
  ::setfsuid(previousUid_);
  ::setfsgid(previousGid_);
  if (groupsChanged_) setThreadGroups(previousGroups_);
  groupsChanged_ = false;
}

bool mayWrite(const std::string& path) {
  // AT_EACCESS checks with the identity the thread has, which for the
  // kernel's own call is the file-system user and groups.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

std::vector<gid_t> groupsOfUser(const std::string& name, gid_t gid) {
  int count = 16;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(name.c_str(), gid, groups.data(), &count) < 0) {
    if (count <= static_cast<int>(groups.size())) count = static_cast<int>(groups.size()) * 2;
    groups.resize(static_cast<std::size_t>(count));
  }
  groups.resize(static_cast<std::size_t>(count));
  return groups;
}

}  // namespace platform
