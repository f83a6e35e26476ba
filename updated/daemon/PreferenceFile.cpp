/*
 * Loads a preference file only after proving who owns it. Open, type check, owner check and read
 * all use the same descriptor, and a refused file is unlinked by its path. Callers get an empty
 * optional for every failure, so they cannot tell an absent file from a refused one.
 */
#include "updated/daemon/PreferenceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/logger/Logger.h"
#include "platform/codec/UniqueFd.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "updated/protocol/PreferencesOwner.h"

namespace refresh {

uid_t preferencesOwner() { return frprotocol::frPreferencesOwner(); }

namespace {

void deleteRefused(const std::string& path) {
  if (::unlink(path.c_str()) == 0) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Deleted preferences file \"%s\" because it was not owned by root.",
               path.c_str());
  }
}

}  // namespace

std::optional<platform::Value> readPreferenceFile(const std::string& path, uid_t owner) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    // A link (ELOOP) is refused; an absent or unreadable file is simply not read.
    if (errno == ELOOP) deleteRefused(path);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  // This must come before the read, so that no bytes of a foreign file reach the decoder.
  if (!S_ISREG(st.st_mode) || st.st_uid != owner) {
    deleteRefused(path);
    return std::nullopt;
  }
  const auto bytes = platform::plist::readWholeDescriptor(fd.get());
  if (!bytes) return std::nullopt;
  // The root may be of another type than a dictionary; callers check that.
  return platform::plist::decode(std::span<const std::uint8_t>(*bytes));
}

}  // namespace refresh
