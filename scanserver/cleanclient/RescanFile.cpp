/*
 * Opens a file for scanning and judges it by its descriptor, so type, identity and length all
 * belong to the very file that is later read. openRegularFile does the checks and returns the file
 * or a reason; openForRescan turns that reason into one of two log lines and an empty result.
 */
#include "scanserver/cleanclient/RescanFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/diaglog/Diagnostics.h"

namespace cleanclient {

std::variant<RescanFile, OpenFailure> openRegularFile(const std::string& path, const std::optional<FileIdentity>& expected) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (expected ? O_NOFOLLOW : 0);
  platform::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return OpenFailure{errno, false};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return OpenFailure{errno, true};
  if (!S_ISREG(status.st_mode)) return OpenFailure{EINVAL, false};
  // An inode number is unique only within its device, so both must match; a file replaced under
  // the same name is refused here.
  if (expected && (status.st_dev != expected->device || status.st_ino != expected->inode))
    return OpenFailure{EINVAL, false};
  // Reads of the scan then block as for any file.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // The length is the size at opening; later growth is not reflected.
  return RescanFile{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

std::optional<RescanFile> openForRescan(const std::string& path) {
  auto opened = openRegularFile(path);
  if (RescanFile* file = std::get_if<RescanFile>(&opened)) return std::move(*file);
  const auto [error, atStatus] = std::get<OpenFailure>(opened);
  if (atStatus) {
    quarix_diagnostics("scan", "Failed to get stats for '%s' (%d):%s", path.c_str(), error, std::strerror(error));
  } else {
    quarix_diagnostics("scan", "Failed to open '%s' for scanning (%d):%s", path.c_str(), error,
                       std::strerror(error));
  }
  return std::nullopt;
}

}  // namespace cleanclient
