#pragma once

#include <memory>
#include <vector>

#include "configd/settings/QAVGlobalSettings.h"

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

// Every domain of the table, constructed (base-class domains for now), in
// the table's order.
std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains();

}  // namespace configd
