// The engine platform shim: the plain functions the scanning engine binds to
// by name in the program that loads it. Most are thin wrappers over the
// system call of the same name; the engine's text type is plain bytes.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/engine/Qavi.h"
#include "scanserver/engineshim/FileSystemType.h"

// `extern "C"` leaves the names unmangled so that a lookup by name finds them. Default visibility
// exports them even where the build hides symbols, and `used` keeps the compiler from dropping a
// function that nothing calls.
#define SHIM_EXPORT extern "C" __attribute__((visibility("default"), used))

namespace {

// Made by VENG_PreDisinfect, undone by VENG_PostDisinfect; opaque to the engine.
struct DisinfectState {
  // Set only once `setegid` has succeeded, so the undo never switches a group that was not
  // switched.
  int32_t groupChanged;
  uint32_t savedGroup;
  // Set before the first `chmod` is tried; `savedMode` holds the twelve permission bits to put
  // back.
  int32_t modeChanged;
  uint16_t savedMode;
};

constexpr int kOk = 0;
constexpr int kNoMemory = 8;
constexpr int kNoStatePlace = 10;
constexpr int kMissingArgument = 13;
constexpr int kFailed = 22;

// Asks with the effective ids, because VENG_PreDisinfect switches only the effective group; a
// check of the real ids would miss that change.
bool writable(const char* path) { return ::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0; }

// The fork of a file on a volume that keeps none: its AppleDouble companion,
// "._" before the last component.
bool appleDoubleName(const char* path, char (&buffer)[1040]) {
  const size_t length = std::strlen(path);
  // 1022 bytes, the two of the prefix and the terminator make 1025, which fits the buffer.
  if (length > 1022) return false;
  const char* slash = std::strrchr(path, '/');
  // Counts the bytes up to and including the last slash: "/a/b" has its slash at 2, so head is 3
  // and the result is "/a/._b". Without a slash head is 0 and "b" becomes "._b".
  const size_t head = slash ? static_cast<size_t>(slash - path) + 1 : 0;
  std::memcpy(buffer, path, head);
  std::memcpy(buffer + head, "._", 2);
  // The extra byte is the terminator of the path.
  std::memcpy(buffer + head + 2, path + head, length - head + 1);
  return true;
}

}  // namespace

// The copy comes from `malloc`, so the caller releases it with `free`. The length wraps at 65536:
// a text of 65541 bytes yields its first 5, one of exactly 65536 an empty text.
SHIM_EXPORT char* TCHAR_makeTCHAR(const char* text) {
  if (!text) return nullptr;
  // The engine's length is a 16-bit count.
  const size_t length = std::strlen(text) % 65536;
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Writes up to max bytes and then a terminator, so the destination needs room for max + 1. A null
// text gives an empty one; a negative max leaves the destination as it was.
SHIM_EXPORT char* copyTstringMaxBytes(char* destination, const char* text, int32_t max) {
  if (!destination || max < 0) return destination;
  size_t n = 0;
  if (text) {
    while (n < static_cast<size_t>(max) && text[n]) ++n;
    std::memcpy(destination, text, n);
  }
  destination[n] = '\0';
  return destination;
}

// Both case helpers change ASCII letters only, whatever the locale; other values, bytes above 127
// included, come back unchanged.
SHIM_EXPORT int QUARIX_tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
SHIM_EXPORT int QUARIX_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

SHIM_EXPORT int VENG_stat(const char* path, struct stat* status) { return ::stat(path, status); }
SHIM_EXPORT int VENGi_stat(const char* path, struct stat* status) { return ::stat(path, status); }
SHIM_EXPORT int VENG_lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
SHIM_EXPORT int VENGi_lstat(const char* path, struct stat* status) { return ::lstat(path, status); }
SHIM_EXPORT int VENG_fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
SHIM_EXPORT int VENGi_fstat(int fd, struct stat* status) { return ::fstat(fd, status); }
SHIM_EXPORT FILE* VENG_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }

SHIM_EXPORT int VENG_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // O_TMPFILE shares a bit with O_DIRECTORY on Linux, so all its bits are compared. A plain mask
  // test would take a directory open for a creating one and read an argument the caller never
  // passed.
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    // A variadic argument narrower than int arrives promoted to int, so it is read as int and then
    // cut to 16 bits.
    mode = static_cast<uint16_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return ::open(path, flags, mode);
}

// Works out the target before the real seek, so a result outside 0 to INT32_MAX fails with EINVAL
// and the position stays. From 100, an offset of INT32_MAX with SEEK_CUR would reach 2147483747
// and is refused.
SHIM_EXPORT int32_t VENG_lseek(int fd, int32_t offset, int whence) {
  int64_t base = 0;
  off_t current = -1;
  if (whence != SEEK_SET) {
    current = ::lseek(fd, 0, SEEK_CUR);
    if (current < 0) return -1;
    if (whence == SEEK_CUR) {
      base = current;
    } else {
      // The end can only be learnt by moving there, which is why the current position was taken
      // first.
      base = ::lseek(fd, 0, whence);
      if (base < 0) return -1;
    }
  }
  const int64_t target = base + offset;
  if (target >= 0 && target <= INT32_MAX) return static_cast<int32_t>(::lseek(fd, offset, whence));
  // Undoes the move to the end. errno is set afterwards because this call may change it.
  if (whence != SEEK_SET && whence != SEEK_CUR) ::lseek(fd, current, SEEK_SET);
  errno = EINVAL;
  return -1;
}

SHIM_EXPORT int64_t VENGi_lseek(int fd, int32_t offset, int whence) {
  return ::lseek(fd, static_cast<off_t>(offset), whence);
}

SHIM_EXPORT int32_t VENG_tell(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  // A position from 2 GiB on does not fit the result and is refused instead of wrapping to a
  // negative number.
  if (at > INT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int32_t>(at);
}

SHIM_EXPORT int64_t VENGi_tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

SHIM_EXPORT int VENG_read(int fd, void* buffer, int32_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t n = -1;
  for (int attempt = 0; attempt < 10; ++attempt) {
    n = ::read(fd, buffer, static_cast<size_t>(length));
    // Only an interruption is tried again. After the tenth the caller gets -1 with errno still
    // EINTR; a short read is returned as it is.
    if (n >= 0 || errno != EINTR) break;
  }
  return static_cast<int>(n);
}

SHIM_EXPORT int VENG_write(int fd, const void* buffer, int32_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  // One call without a retry: a short count or an interruption goes straight to the caller.
  return static_cast<int>(::write(fd, buffer, static_cast<size_t>(length)));
}

SHIM_EXPORT int VENG_close(int fd) { return ::close(fd); }
SHIM_EXPORT int VENG_remove(const char* path) { return std::remove(path); }

// Measures by seeking to the end and back, so the descriptor must be seekable. The result keeps
// the low 32 bits: 3 GiB comes out as -1073741824.
SHIM_EXPORT int32_t VENGi_filelength(int fd) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (::lseek(fd, at, SEEK_SET) < 0) return -1;
  return static_cast<int32_t>(end);
}

SHIM_EXPORT int32_t VENG_filelength(int fd) { return VENGi_filelength(fd); }

SHIM_EXPORT struct dirent* VENG_readdir(DIR* directory) { return ::readdir(directory); }
SHIM_EXPORT struct dirent* VENGi_readdir(DIR* directory) { return ::readdir(directory); }

SHIM_EXPORT int VENG_stricmp(const char* a, const char* b) {
  // A null on either side, or on both, counts as different.
  if (!a || !b) return 1;
  size_t i = 0;
  while (true) {
    const int ca = QUARIX_toupper(static_cast<unsigned char>(a[i]));
    const int cb = QUARIX_toupper(static_cast<unsigned char>(b[i]));
    // Equal bytes with a at its terminator mean b ends here too, so neither text is read past its
    // end.
    if (ca != cb || a[i] == '\0') return ca - cb;
    ++i;
  }
}

SHIM_EXPORT char* VENG_strlwr(char* text) {
  if (!text) return text;
  for (char* p = text; *p; ++p) *p = static_cast<char>(QUARIX_tolower(static_cast<unsigned char>(*p)));
  return text;
}

SHIM_EXPORT size_t VENG_strnlen(const char* text, size_t max) {
  if (!text || max == 0) return 0;
  return ::strnlen(text, max);
}

// Tries the smallest change first: nothing, then the file's group, then one write bit. Success
// with a null state means no change was needed; a state that is handed out must go to
// VENG_PostDisinfect, which undoes the change and frees it. On failure the state is freed here and
// stays null.
SHIM_EXPORT int VENG_PreDisinfect(const char* path, void** statePlace) {
  if (!statePlace) return kNoStatePlace;
  *statePlace = nullptr;
  if (!path) return kMissingArgument;
  if (writable(path)) return kOk;
  auto* state = static_cast<DisinfectState*>(std::malloc(sizeof(DisinfectState)));
  if (!state) return kNoMemory;
  *state = DisinfectState{0, static_cast<uint32_t>(::getegid()), 0, 0};
  int result = kFailed;
  struct stat status {};
  if (::stat(path, &status) == 0) {
    state->savedMode = static_cast<uint16_t>(status.st_mode & 07777);
    // A refusal is no failure yet: the mode is still tried below.
    if (::setegid(status.st_gid) == 0) state->groupChanged = 1;
    if (writable(path)) {
      *statePlace = state;
      return kOk;
    }
    state->modeChanged = 1;
    // Each bit is tried alone on the saved mode, for owner, group and others: 0444 becomes 0644,
    // then 0464, then 0446. A bit that does not help is taken back before the next.
    for (mode_t bit : {mode_t(0200), mode_t(0020), mode_t(0002)}) {
      if (::chmod(path, state->savedMode | bit) != 0) continue;
      if (writable(path)) {
        *statePlace = state;
        return kOk;
      }
      ::chmod(path, state->savedMode);
    }
    if (state->groupChanged) (void)::setegid(state->savedGroup);
  }
  std::free(state);
  return result;
}

// Accepts the null state of a file that was writable from the start. A state is freed on every
// path through here, so it may be passed only once.
SHIM_EXPORT int VENG_PostDisinfect(const char* path, void* opaque) {
  auto* state = static_cast<DisinfectState*>(opaque);
  if (!state) return path ? kOk : kMissingArgument;
  int result = kMissingArgument;
  if (path) result = state->modeChanged && ::chmod(path, state->savedMode) != 0 ? kFailed : kOk;
  // Runs even when the path is null or the mode could not be restored, so the process does not
  // stay in the file's group.
  if (state->groupChanged && ::setegid(state->savedGroup) != 0) result = kFailed;
  std::free(state);
  return result;
}

SHIM_EXPORT int IsMajorVersionMatch(void) { return 1; }
SHIM_EXPORT int IsMinorVersionMatch(void) { return 1; }
SHIM_EXPORT int IsProcessorArcMatch(void) { return 1; }
SHIM_EXPORT int IsLanguageMatch(void) { return 1; }
SHIM_EXPORT int VENG_MachineCaps(void) { return 3; }

SHIM_EXPORT int PythonCleanup(void* a1, void* a2, void* a3, uint64_t a4, void* a5, void* a6) {
  // The fourth argument is a plain value, so zero is allowed there.
  if (!a1 || !a2 || !a3 || !a5 || !a6) return kMissingArgument;
  // The script helper is looked up once, at the first clean-up.
  static const PerformPythonCleanupFn perform =
      reinterpret_cast<PerformPythonCleanupFn>(::dlsym(RTLD_DEFAULT, "PerformPythonCleanup"));
  // A failed lookup is remembered as well: a helper loaded after the first call is not found.
  if (!perform) return kFailed;
  // Keeps the low 16 bits with their sign: 0x10005 becomes 5.
  return static_cast<int16_t>(perform(a1, a2, a3, a4, a5, a6));
}

SHIM_EXPORT int isExtendedAttributeDangerousFileSystem(const char* path) {
  auto type = engineshim::fileSystemTypeOf(path);
  // An unknown type counts as harmless: only a type that was found and is NTFS answers 1.
  return type && engineshim::isNtfsType(*type) ? 1 : 0;
}

// Linux keeps no named forks: the fork is always the AppleDouble companion.
SHIM_EXPORT int MACV_openRF(const char* path, int flags) {
  if (!path || isExtendedAttributeDangerousFileSystem(path)) return -1;
  char name[1040];
  if (!appleDoubleName(path, name)) return -1;
  // Creation gets owner read and write: the call carries no permission bits.
  return VENG_open(name, flags, 0600);
}

// Looks only for the companion; the file itself need not exist.
SHIM_EXPORT int MACV_isMacFile(const char* path) {
  if (!path || isExtendedAttributeDangerousFileSystem(path)) return 0;
  char name[1040];
  if (!appleDoubleName(path, name)) return 0;
  struct stat status {};
  return ::stat(name, &status) == 0 ? 1 : 0;
}
