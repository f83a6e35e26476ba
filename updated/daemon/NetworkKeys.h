#pragma once

#include <string>
#include <vector>

#include "platform/network/NetworkState.h"

namespace refresh {

// The entries that tell the daemon a network is there (a default route).
std::vector<std::string> networkKeys();
bool networkAvailable(const platform::NetworkState& network);

}  // namespace refresh
