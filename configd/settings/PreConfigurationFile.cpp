/*
 * Takes in a settings file once: opens it, checks on the open descriptor that it is a regular file
 * of an accepted owner, and decodes it into a dictionary. Every failure except a missing file also
 * tries to unlink the path, while a successful read leaves it there, so the caller calls
 * removePreConfigurationFile after taking the settings over.
 */
#include "configd/settings/PreConfigurationFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/logger/Logger.h"
#include "platform/codec/UniqueFd.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"

namespace configd {

namespace {

PreConfigurationFile removedUnread(const std::filesystem::path& path, PreConfigurationFile::Outcome outcome,
                                   const char* why) {
  QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Removed the pre-configuration file %s unread: %s", path.c_str(),
             why);
  removePreConfigurationFile(path);
  return PreConfigurationFile{outcome, {}};
}

}  // namespace

PreConfigurationFile takePreConfigurationFile(const std::filesystem::path& path) {
  using Outcome = PreConfigurationFile::Outcome;
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return PreConfigurationFile{Outcome::Absent, {}};
    // With O_NOFOLLOW a link as the last path component fails with ELOOP; unlink then removes the
    // link, not its target.
    if (errno == ELOOP) return removedUnread(path, Outcome::Refused, "a symbolic link");
    // Copied out first, since logging may change errno or reuse strerror's buffer.
    const std::string reason = std::strerror(errno);
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Removed the pre-configuration file %s: %s", path.c_str(),
               reason.c_str());
    removePreConfigurationFile(path);
    return PreConfigurationFile{Outcome::Unreadable, {}};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return removedUnread(path, Outcome::Refused, "not a regular file");
  }
  // The daemon's own user is root on an installation (a sandbox run by a user:
  // that user).
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return removedUnread(path, Outcome::Refused, "not owned by root");
  const auto bytes = platform::plist::readWholeDescriptor(fd.get());
  // Unreadable bytes and undecodable ones both end as an empty value, so the one check below
  // covers them and a list that is no dictionary.
  auto value = bytes ? platform::plist::decode(std::span<const std::uint8_t>(*bytes)) : std::nullopt;
  if (!value || !value->isDictionary()) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE,
               "Removed the pre-configuration file %s: not a property-list dictionary", path.c_str());
    removePreConfigurationFile(path);
    return PreConfigurationFile{Outcome::Unreadable, {}};
  }
  return PreConfigurationFile{Outcome::Read, value->dictionaryValue()};
}

void removePreConfigurationFile(const std::filesystem::path& path) {
  // ENOENT counts as done: the file is gone either way, so removing it twice logs nothing.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Couldn't remove the pre-configuration file %s: %s", path.c_str(),
               std::strerror(errno));
  }
}

}  // namespace configd
