/*
 * Fetches both times of a path in one statx call.
 */
#include "installer/relocation/CreationDate.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace installer {

std::optional<timespec> creationDate(const std::string& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  // The mask tells whether the file system supplied a birth time; the field alone would not.
  const statx_timestamp& stamp = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
  return timespec{static_cast<time_t>(stamp.tv_sec), static_cast<long>(stamp.tv_nsec)};
}

}  // namespace installer
