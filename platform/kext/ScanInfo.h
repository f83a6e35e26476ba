#pragma once

// The kernel extension's request record and the numbers of its channel
// protocol. The record is the kernel's format, in host byte order; every
// backend of `KextPort` produces it exactly, so readers copy it byte for byte.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::kext {

// Channels the kernel extension offers: "/dev/quarix0" to "/dev/quarix7".
inline constexpr int kChannelCount = 8;
// The name of the kernel extension's control socket.
inline constexpr const char* kControlName = "com.quarix.kext.oas";

// The vnode action bits of a held operation.
inline constexpr std::uint32_t KAUTH_VNODE_READ_DATA = 2;
inline constexpr std::uint32_t KAUTH_VNODE_WRITE_DATA = 4;
inline constexpr std::uint32_t KAUTH_VNODE_EXECUTE = 8;

// The socket option that presents the registration key.
inline constexpr std::uint64_t OAS_SOCKOPT_REGISTER = 2;

inline constexpr std::size_t kPathCapacity = 1024;
inline constexpr std::size_t kMountNameCapacity = 32;
inline constexpr std::size_t kCommCapacity = 17;

struct scaninfo_time {
  std::int64_t tv_sec;
  std::int64_t tv_nsec;
};

// One held file operation (1120 bytes).
struct scaninfo_s {
  std::int64_t filesize;
  scaninfo_time changetime;
  std::uint32_t path_len;  // bytes of `path` with its terminating zero; valid 1 to 1024
  char path[kPathCapacity];
  std::uint32_t kauth_action;
  std::int32_t isNetwork;
  char mountname[kMountNameCapacity];
  std::int32_t pid;
  std::uint32_t uid;
  char comm[kCommCapacity];
  char padding[3];
};

static_assert(sizeof(scaninfo_s) == 1120);
static_assert(offsetof(scaninfo_s, changetime) == 8);
static_assert(offsetof(scaninfo_s, path_len) == 24);
static_assert(offsetof(scaninfo_s, path) == 28);
static_assert(offsetof(scaninfo_s, kauth_action) == 1052);
static_assert(offsetof(scaninfo_s, isNetwork) == 1056);
static_assert(offsetof(scaninfo_s, mountname) == 1060);
static_assert(offsetof(scaninfo_s, pid) == 1092);
static_assert(offsetof(scaninfo_s, uid) == 1096);
static_assert(offsetof(scaninfo_s, comm) == 1100);

inline constexpr std::size_t kScanInfoSize = sizeof(scaninfo_s);
// A read brings the record and at most this many bytes from the file's start.
inline constexpr std::size_t kContentSize = 512;
inline constexpr std::size_t kRequestCapacity = kScanInfoSize + kContentSize;

// Copies `text` into a fixed field, cut to leave its terminating zero, the
// rest zero.
void setField(char* field, std::size_t capacity, std::string_view text);
// Sets `path` and `path_len` (which counts the terminating zero, as the
// field's capacity does) from `text`. A path too long for the field keeps its
// true length in `path_len`, above 1024, so readers see an impossible value
// and let the file pass; the field holds as much as fits.
void setPath(scaninfo_s& record, std::string_view text);

// The record's texts, each read within its field and up to its first zero
// (the kernel extension's fields need not be terminated): the path within
// `path_len` bytes (at most 1024), the mount name within 32, the command name
// within 17. The views point into the record.
std::string_view recordPath(const scaninfo_s& record);
std::string_view recordMountName(const scaninfo_s& record);
std::string_view recordComm(const scaninfo_s& record);

}  // namespace platform::kext
