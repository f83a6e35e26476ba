#pragma once

#include <cstdint>
#include <optional>

#include "platform/notify/Notification.h"

namespace platform::ui {

// Whether a distributed notification may steer this user's desktop program:
// posted by root or by this user. A poster the centre could not tell is
// untrusted, as is every other user.
bool isTrustedPoster(const std::optional<std::uint32_t>& posterUid);
inline bool isTrustedPoster(const Notification& notification) { return isTrustedPoster(notification.posterUid); }

}  // namespace platform::ui
