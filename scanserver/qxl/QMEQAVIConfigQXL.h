#pragma once

// The live-lookup options every new engine object gets: the customer and
// machine identifiers, the lookup servers and domain from the configuration
// file the configuration daemon writes, and the system's DNS servers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings/ProductEdition.h"
#include "platform/value/Value.h"

inline constexpr std::string_view kQXLPropertyListPath = "/Library/Quarix Anti-Virus/com.quarix.qxl.plist";
inline constexpr std::string_view kQXLHexIDCustomerKey = "QXLHexIDCustomer";
inline constexpr std::string_view kQXLHexIDMachineKey = "QXLHexIDMachine";
inline constexpr std::string_view kQXLServerListKey = "QXLServerList";
inline constexpr std::string_view kQXLTopLevelDomainKey = "QXLTopLevelDomain";
inline constexpr uint64_t kQXLMaxDnsServers = 3;
inline constexpr std::string_view kQXLHomeEditionCustomerID = "7F3C2B1E-D4A0-4C6F-8E2B-5A9D0F1C7E64";
inline constexpr std::string_view kQXLEnterpriseEditionCustomerID = "A2E4C6F8-1B3D-4F5A-9C7E-0D2B4F6A8C1E";


class QMEQAVIConfigQXL {
 public:
  // YES when the four identity and server options were set; NO after the
  // first one the engine rejected.
  static bool configureQXL(void* engine);
  // Up to three of the system's DNS servers as "QXLDNSIP1".."QXLDNSIP3".
  static void configureQxlDnsServers(void* engine);
  static platform::Dictionary defaultQXLDictionary();
};

// The home edition's test lives with the install settings: one definition
// for the engine's options and the update daemon's links.
using platform::homeEditionProductGuid;
using platform::isHomeEdition;

// The system's DNS servers in order: the "nameserver" lines of
// systemPath("/etc/resolv.conf").
std::vector<std::string> qxlSystemDnsServers();

// The edition's customer identifier: 32 lower-case hexadecimal characters.
std::string GenerateCustomerID();
// A new random machine identifier, its first digit the system's minor version.
std::string GenerateMachineID();
