#include "testing/testkit/PrivateTmpfs.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace testkit {

namespace {

PrivateTmpfs enter() {
  PrivateTmpfs result;
  const auto refuse = [&](const char* step) {
    result.refusal = std::string(step) + ": " + std::strerror(errno);
    return result;
  };
  if (::unshare(CLONE_NEWNS) != 0) return refuse("a mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refuse("private mounts");
  if (::mount("quarix-test", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    return refuse("a tmpfs on /tmp");
  result.entered = true;
  result.mountPoint = "/tmp";
  return result;
}

}  // namespace

const PrivateTmpfs& enterPrivateTmpfs() {
  static const PrivateTmpfs entered = enter();
  return entered;
}

}  // namespace testkit
