#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/value/Value.h"

namespace platform {

// One notification: its name, an object and a user-information dictionary.
// Distributed notifications carry the object as text; local ones may also
// name the object that sent them by address (`sender`), which observers can
// filter on (a connection telling that it died, for instance).
struct Notification {
  std::string name;
  std::string object;
  const void* sender = nullptr;
  Value userInfo;
  // The user who posted a distributed notification, as the kernel told the
  // receiving centre; empty when it is not known (and for local ones).
  std::optional<std::uint32_t> posterUid;
};

}  // namespace platform
