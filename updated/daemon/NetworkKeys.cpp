#include "updated/daemon/NetworkKeys.h"

namespace refresh {

std::vector<std::string> networkKeys() { return {platform::networkGlobalIPv4Key()}; }

bool networkAvailable(const platform::NetworkState& network) {
  for (const std::string& key : networkKeys()) {
    if (network.copyValue(key)) return true;
  }
  return false;
}

}  // namespace refresh
