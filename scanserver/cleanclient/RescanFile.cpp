#include "scanserver/cleanclient/RescanFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/diaglog/Diagnostics.h"

namespace cleanclient {

namespace {

void openFailed(const std::string& path, int error) {
  quarix_diagnostics("scan", "Failed to open '%s' for scanning (%d):%s", path.c_str(), error, std::strerror(error));
}

}  // namespace

std::optional<RescanFile> openForRescan(const std::string& path) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer, for ever.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    openFailed(path, errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    const int error = errno;
    quarix_diagnostics("scan", "Failed to get stats for '%s' (%d):%s", path.c_str(), error, std::strerror(error));
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    openFailed(path, EINVAL);
    return std::nullopt;
  }
  // Reads of the scan then block as for any file.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return RescanFile{std::move(fd), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace cleanclient
