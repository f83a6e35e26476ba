/*
 * Accepts a poster only if its uid is known and is root's or this process's real uid.
 */
#include "platform/ui/TrustedPoster.h"

#include <unistd.h>

namespace platform::ui {

bool isTrustedPoster(const std::optional<std::uint32_t>& posterUid) {
  return posterUid && (*posterUid == 0 || *posterUid == ::getuid());
}

}  // namespace platform::ui
