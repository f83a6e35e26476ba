/*
 * Checks channel numbers before a backend sees them, and picks the backend once per process, so
 * later changes to the environment or setting have no effect.
 */
#include "platform/kext/KextPort.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/kext/DevicePort.h"
#include "platform/kext/FanotifyPort.h"
#include "platform/settings/InstallSettings.h"

namespace platform::kext {

std::unique_ptr<Channel> KextPort::openChannel(int number) {
  if (number < 0 || number >= kChannelCount) {
    errno = ENXIO;
    return nullptr;
  }
  return openValidChannel(number);
}

std::shared_ptr<KextPort> systemKextPort() {
  // Made once; the port is the process's view of one kernel extension.
  static const std::shared_ptr<KextPort> port = [] {
    const char* chosen = std::getenv("QUARIX_KEXT");
    // The environment is tested first and, on a match, the setting is not read. Any setting value
    // other than "device" selects fanotify.
    if ((chosen && std::string_view(chosen) == "simulator") || installSetting("kext", "Backend", "fanotify") == "device")
      return makeDevicePort();
    return makeFanotifyPort(fanotifyMarksFromSettings(), fanotifyLimitsFromSettings());
  }();
  return port;
}

}  // namespace platform::kext
