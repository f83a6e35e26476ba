#pragma once

#include <memory>

#include "platform/kext/KextPort.h"

namespace platform::kext {

// The backend over the kernel extension's sockets (see DeviceProtocol.h).
std::shared_ptr<KextPort> makeDevicePort();

}  // namespace platform::kext
