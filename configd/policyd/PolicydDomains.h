#pragma once

#include <memory>
#include <vector>

#include "configd/settings/QAVGlobalSettings.h"
#include "platform/network/NetworkState.h"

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

// Every domain of the table, constructed and prepared as the start-up does,
// in the table's order: the common domain watches `network`; the heartbeat
// domain is its subclass too; the others are base-class domains for now.
std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains(
    std::shared_ptr<platform::NetworkState> network);

}  // namespace configd
