#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

// The firewall as the platform's profiler reports it, from the kernel's
// nftables rule set: on ("limit connections") when a chain on the input hook
// drops by policy or holds a rule that drops or rejects, else "allow all";
// logging on when such a chain logs.
namespace platform {

// The rule set as libnftables lists it in JSON; nothing when it cannot be
// read (no permission, no nftables in the kernel).
std::optional<std::string> kernelRuleset(std::string* error);

// The profiler's firewall item ({"_name": "spfirewall_settings",
// "spfirewall_globalstate", "spfirewall_stealthenabled",
// "spfirewall_loggingenabled"}) of a rule set in that JSON form; nothing
// when the text is not one.
std::optional<Dictionary> firewallSettingsOfRuleset(std::string_view json);

}  // namespace platform
