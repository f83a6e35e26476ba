#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/notify/Notification.h"
#include "platform/value/Value.h"

namespace platform {

// A distributed notification on the wire: "QXN1" and a binary property list
// {"name", "object", "userInfo"} (the sender is not sent).
std::optional<Data> encodeNotification(const Notification& notification);
// Nothing for bytes that are no such notification. Any local user can send
// these bytes to any observer, so they are outside input in every respect.
std::optional<Notification> decodeNotification(const std::uint8_t* data, std::size_t size);

}  // namespace platform
