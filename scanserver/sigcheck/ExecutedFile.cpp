/*
 * Opens the file at a recorded path, hashes its first bytes with its current size and change time,
 * and hands it out only if the digest equals the one taken at the execution; unchanged then
 * compares fresh facts with those kept from the opening.
 */
#include "scanserver/sigcheck/ExecutedFile.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/kext/HeldFile.h"
#include "scanserver/cleancache/QMECleanCache.h"

namespace {

bool sameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::optional<ExecutedFile> ExecutedFile::open(const platform::kext::scaninfo_s& record,
                                               std::span<const std::uint8_t, 32> identity) {
  const std::string path(platform::kext::recordPath(record));
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging. The facts come from the
  // descriptor, not the path, so they describe the very file that was opened.
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat facts {};
  if (!fd || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;

  // The identity of what is open, computed as at the execution.
  platform::kext::scaninfo_s now = record;
  // Size and change time are overwritten with those of the open file, while the path stays the
  // recorded one.
  now.filesize = facts.st_size;
  now.changetime.tv_sec = facts.st_ctim.tv_sec;
  now.changetime.tv_nsec = facts.st_ctim.tv_nsec;
  std::array<std::uint8_t, platform::kext::kContentSize> content{};
  const std::size_t length = platform::kext::readContent(fd.get(), content);
  cleancache_hash hash{};
  QMECleanCache::calculateChecksum(now, content.data(), length, &hash);
  if (!std::equal(identity.begin(), identity.end(), hash.digest)) return std::nullopt;
  ExecutedFile file(std::move(fd), facts);
  if (!file.unchanged()) return std::nullopt;  // changed while its first bytes were read
  return file;
}

bool ExecutedFile::unchanged() const {
  struct stat facts {};
  return ::fstat(fd_.get(), &facts) == 0 && sameVersion(facts, facts_);
}
