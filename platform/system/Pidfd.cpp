#include "platform/system/Pidfd.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// The first form of the kernel's pidfd_info: later kernels answer it as it
// is, older ones do not know the call.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::uint32_t spare;
};
static_assert(sizeof(PidfdInfo) == 64);
constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
constexpr std::uint64_t kInfoCredentials = 1u << 1;

}  // namespace

UniqueFd openPidfd(pid_t pid) {
  if (pid <= 0) return {};
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

bool pidfdLives(int pidfd) { return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH; }

PidfdUser pidfdEffectiveUser(int pidfd) {
  PidfdInfo info{};
  info.mask = kInfoCredentials;
  PidfdUser user;
  if (::ioctl(pidfd, kPidfdGetInfo, &info) == 0) {
    if (info.mask & kInfoCredentials) user.effective = info.euid;
    else user.unsupported = true;
  } else if (errno != ESRCH) {
    user.unsupported = true;
  }
  return user;
}

}  // namespace platform
