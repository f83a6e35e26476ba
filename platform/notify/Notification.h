#pragma once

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
};

}  // namespace platform
