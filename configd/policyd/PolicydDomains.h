#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"

// The daemon's nine preference domains.
namespace configd {

struct DomainEntry {
  const char* className;
  const char* registeredName;
  const char* identifier;
  const char* startNotification;
};

// In the order they are published.
extern const DomainEntry kPolicydDomains[9];

// The start-up's domain steps, in their order: each domain constructed as
// its class and prepared (standardized, defaults registered), the common
// domain watching `network`, the keychains put in order and the serial
// number's digest stored before the update domain, the on-premise editions
// pre-configured, the update keychain callback installed, the heartbeat's
// defaults restored when the secure keychain was recreated, the older scans
// taken over and the management agent's keychain callback installed (remove
// both callbacks at shutdown: QAVUpdatePreferences::removeKeychainCallback
// and QMEHelmPreferences::removeKeychainCallback). The domains come back in
// the table's order; `loop` is the main loop.
std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains(
    std::shared_ptr<platform::NetworkState> network, platform::RunLoop& loop);

// The domain of a class among those of makePolicydDomains.
QAVGlobalSettings& policydDomain(const std::vector<std::unique_ptr<QAVGlobalSettings>>& domains,
                                 std::string_view className);

}  // namespace configd
