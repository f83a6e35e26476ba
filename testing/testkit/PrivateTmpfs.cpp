#include "testing/testkit/PrivateTmpfs.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

namespace testkit {

namespace {

// Where the tmpfs was mounted, for the clean-up at exit.
std::string& mountedAt() {
  static std::string path;
  return path;
}

void unmountAtExit() {
  const auto& path = mountedAt();
  if (path.empty()) return;
  ::umount2(path.c_str(), MNT_DETACH);
  ::rmdir(path.c_str());
}

PrivateTmpfs enter() {
  PrivateTmpfs result;
  const auto refuse = [&](const char* step) {
    result.refusal = std::string(step) + ": " + std::strerror(errno);
    return result;
  };
  if (::unshare(CLONE_NEWNS) != 0) return refuse("a mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refuse("private mounts");
  // A fresh folder of its own: mounted over /tmp, the tmpfs would hide
  // whatever lives there (a build tree, say).
  std::error_code error;
  const auto base = std::filesystem::temp_directory_path(error);
  std::string pattern = ((error ? std::filesystem::path("/tmp") : base) / "quarix-tmpfs-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return refuse("a folder for the tmpfs");
  const std::string point = name.data();
  if (::mount("quarix-test", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    const int failure = errno;
    ::rmdir(point.c_str());
    errno = failure;
    return refuse("a tmpfs");
  }
  mountedAt() = point;
  std::atexit(unmountAtExit);
  // Temporary files of the process and its children go there.
  ::setenv("TMPDIR", point.c_str(), 1);
  result.entered = true;
  result.mountPoint = point;
  return result;
}

}  // namespace

const PrivateTmpfs& enterPrivateTmpfs() {
  static const PrivateTmpfs entered = enter();
  return entered;
}

}  // namespace testkit
