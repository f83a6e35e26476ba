#include "updated/daemon/NetworkKeys.h"

namespace refresh {

// A default route of either family: a Linux host may have IPv6 only.
std::vector<std::string> networkKeys() { return {platform::networkGlobalIPv4Key(), platform::networkGlobalIPv6Key()}; }

bool networkAvailable(const platform::NetworkState& network) {
  for (const std::string& key : networkKeys()) {
    if (network.copyValue(key)) return true;
  }
  return false;
}

}  // namespace refresh
