/*
 * Turns an open descriptor into the record of a held operation. Both recordFor overloads end in
 * recordOf, which takes the device from the stat facts, has MountTable name its file-system type
 * and derives the network flag from that name. A lookup that fails leaves its field empty, zero or
 * -1, so a record always comes back. File content is read separately, by readContent.
 */
#include "platform/kext/HeldFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/profiler/MountTable.h"

namespace platform::kext {

namespace {

// Compared as whole strings, so "fuse.sshfs" counts as network but plain "fuse" does not. A
// network type that typeByMagic returns must be listed here too.
constexpr std::array<std::string_view, 16> kNetworkTypes = {
    "nfs", "nfs4", "cifs",  "smb3",      "smbfs",  "ncpfs",      "afs",       "ceph",
    "9p",  "coda", "davfs", "glusterfs", "lustre", "fuse.sshfs", "fuse.s3fs", "fuse.rclone"};

// Types by the magic number of statfs, for devices the mount table does not
// name (btrfs subvolumes report a device of their own).
std::string typeByMagic(int fd) {
  struct statfs facts {};
  if (::fstatfs(fd, &facts) != 0) return {};
  // Unsigned, because a magic such as 0xff534d42 has its top bit set and would be negative in a
  // signed 32-bit field.
  switch (static_cast<unsigned long>(facts.f_type)) {
    case 0x6969:
      return "nfs";
    case 0xff534d42:
      return "cifs";
    case 0xfe534d42:
      return "smb3";
    case 0x517b:
      return "smbfs";
    case 0x5346414f:
      return "afs";
    case 0x00c36400:
      return "ceph";
    case 0x01021994:
      return "tmpfs";
    case 0xef53:
      return "ext4";
    case 0x9123683e:
      return "btrfs";
    case 0x58465342:
      return "xfs";
    default:
      return {};
  }
}

std::map<dev_t, std::string> readMountTypes() {
  std::map<dev_t, std::string> types;
  // A device mounted in several places keeps the type of its first entry, since emplace does not
  // overwrite.
  for (const auto& mount : probe::readMountTable("/proc/self/mountinfo"))
    if (const auto device = deviceNumber(mount.device)) types.emplace(*device, mount.type);
  return types;
}

}  // namespace

std::optional<dev_t> deviceNumber(std::string_view majorMinor) {
  unsigned major = 0, minor = 0;
  char end = 0;
  const std::string text(majorMinor);
  // The %c catches trailing text: "8:1" converts two items and passes, "8:1x" converts three and
  // "8" only one, so both are refused.
  if (std::sscanf(text.c_str(), "%u:%u%c", &major, &minor, &end) != 2) return std::nullopt;
  return makedev(major, minor);
}

bool isNetworkFileSystemType(std::string_view type) {
  for (auto known : kNetworkTypes)
    if (type == known) return true;
  return false;
}

std::string MountTable::typeOf(int fd, dev_t device) {
  {
    MutexLock lock(mutex_);
    if (auto it = types_.find(device); it != types_.end()) return it->second;
  }
  // Read without the lock, so lookups of known devices need not wait for /proc. Another thread may
  // fill the table meanwhile; the later result replaces it whole.
  auto fresh = readMountTypes();
  MutexLock lock(mutex_);
  types_ = std::move(fresh);
  if (auto it = types_.find(device); it != types_.end()) return it->second;
  // Remembered, so an unnamed device costs the table only once.
  return types_[device] = typeByMagic(fd);
}

HeldFileFacts::HeldFileFacts() : ownFds_(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

scaninfo_s HeldFileFacts::recordFor(int fd, pid_t pid, std::uint32_t action) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) return recordOf(fd, nullptr, pid, action);
  return recordOf(fd, &facts, pid, action);
}

scaninfo_s HeldFileFacts::recordFor(int fd, const struct stat& facts, pid_t pid, std::uint32_t action) {
  return recordOf(fd, &facts, pid, action);
}

scaninfo_s HeldFileFacts::recordOf(int fd, const struct stat* known, pid_t pid, std::uint32_t action) {
  scaninfo_s record{};
  struct stat facts {};
  if (known) {
    facts = *known;
    record.filesize = facts.st_size;
    record.changetime.tv_sec = facts.st_ctim.tv_sec;
    record.changetime.tv_nsec = facts.st_ctim.tv_nsec;
  }
  std::array<char, 4096> path{};
  const std::string number = std::to_string(fd);
  // The descriptor's link is named relative to ownFds_ when that opened, otherwise by its full
  // path. readlink adds no terminator, so the length bounds the view; -1 gives an empty path.
  const auto length = ownFds_ ? ::readlinkat(ownFds_.get(), number.c_str(), path.data(), path.size())
                              : ::readlink(("/proc/self/fd/" + number).c_str(), path.data(), path.size());
  setPath(record,
          length > 0 ? std::string_view(path.data(), static_cast<std::size_t>(length)) : std::string_view());
  record.kauth_action = action;
  // Without stat facts there is no device to look up, so the type stays empty and the file counts
  // as local.
  const auto type = known ? mounts_.typeOf(fd, facts.st_dev) : std::string();
  record.isNetwork = isNetworkFileSystemType(type) ? 1 : 0;
  setField(record.mountname, kMountNameCapacity, type);
  record.pid = pid;
  const auto process = processes_.of(pid, (action & KAUTH_VNODE_EXECUTE) != 0);
  record.uid = process.user ? static_cast<std::uint32_t>(*process.user) : static_cast<std::uint32_t>(-1);
  setField(record.comm, kCommCapacity, process.name);
  return record;
}

// Loops because pread may return less than asked. With a 512-byte buffer and a 300-byte file, the
// first call gives 300, the next 0, and the result is 300. An error after some bytes still returns
// those.
std::size_t readContent(int fd, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const auto n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace platform::kext
