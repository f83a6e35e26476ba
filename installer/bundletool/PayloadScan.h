#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/deployer/BundleManifest.h"

namespace installer {

// An item's rule given to the bundle tool: "REL=owner:group:mode" (octal mode).
struct ItemRule {
  std::string owner = "root";
  std::string group = "wheel";
  std::optional<std::uint32_t> mode;
};
std::optional<std::pair<std::string, ItemRule>> parseItemRule(const std::string& text);

// Every item below a payload root, folders before what they hold, names in
// byte order; files with their SHA-256, size and mode, links with their
// target. A rule replaces an item's owner, group (and mode, when it gives one);
// without one an item is root's, group wheel, with the payload's mode.
// Executables that are daemons (DaemonUnits.h) become the manifest's units.
std::optional<std::vector<PayloadItem>> scanPayload(const std::string& root,
                                                    const std::map<std::string, ItemRule>& rules);
std::vector<PayloadUnit> unitsOfPayload(const std::vector<PayloadItem>& items);

}  // namespace installer
