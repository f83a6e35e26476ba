#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// The calling thread acts on the file system as another user for one scope:
// its file-system user and group (setfsuid, setfsgid) and its supplementary
// groups become the given ones, so files it makes belong to that user and
// permission checks are that user's, while every other thread of the process
// keeps its own rights. The thread's identity comes back at the end of the
// scope. Only a process with the rights to switch (root) can take another
// identity (an ordinary one only its own, with its own groups); `active`
// says whether the switch took.
//
// Permission checks of `access` use the real user, not this identity: ask
// `mayWrite` instead.
class ScopedFsIdentity {
 public:
  // `groups`: the supplementary groups; none means the user's group alone.
  ScopedFsIdentity(uid_t uid, gid_t gid, std::vector<gid_t> groups = {});
  ~ScopedFsIdentity();
  ScopedFsIdentity(const ScopedFsIdentity&) = delete;
  ScopedFsIdentity& operator=(const ScopedFsIdentity&) = delete;

  bool active() const { return active_; }

 private:
  void restore();

  uid_t previousUid_;
  gid_t previousGid_;
  std::vector<gid_t> previousGroups_;
  bool groupsChanged_ = false;
  bool active_ = false;
};

// Whether the calling thread, with the identity it has now, may write to the
// path (a folder: make entries in it).
bool mayWrite(const std::string& path);

// The supplementary groups of a user (its own group among them).
std::vector<gid_t> groupsOfUser(const std::string& name, gid_t gid);

}  // namespace platform
