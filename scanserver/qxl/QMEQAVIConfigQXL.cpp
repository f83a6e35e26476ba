/*
 * Hands the scan engine its QXL settings as text options: the system's DNS servers first, then
 * customer ID, machine ID, server list and top-level domain. Those four come from a property list,
 * or from generated defaults if it can't be read as a dictionary; a single missing key is filled
 * from a table of constants. A DNS server that can't be set is only logged, while a rejected
 * setting ends the configuration with false.
 */
#include "scanserver/qxl/QMEQAVIConfigQXL.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/logger/Logger.h"
#include "platform/core/SystemPath.h"
#include "platform/engine/Qavi.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "platform/settings/LiveLookupSettings.h"
#include "platform/system/OsVersion.h"
#include "platform/system/Uuid.h"
#include "scanserver/adapter/QaviCall.h"

namespace {

struct Fallback {
  std::string_view key;
  std::string_view value;  // empty: the lookup domain setting
};

// Used for a key that the property list lacks or holds as something other than a string. The loop
// in configureQXL also takes its keys and their order from this table, so a new setting needs a
// row here to reach the engine.
constexpr Fallback kFallbacks[] = {
    {kQXLHexIDCustomerKey, "3be8f1a27c90d64e5fa1b3c8e2d7094f"},
    {kQXLHexIDMachineKey, "c71e2a9b5d04f8e36a1c9b2d7e5f3a80"},
    {kQXLServerListKey, "00010203"},
    {kQXLTopLevelDomainKey, {}},
};

QAVI_RESULT setTextOption(void* engine, const std::string& name, const std::string& value) {
  return scanserver::qaviTable<CIQavi4Vtbl>(engine).SetConfigValue(engine, name.c_str(), kQaviValueText,
                                                                   value.c_str());
}

std::string hexIdentifier(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The kernel's machine name, as a 10-byte buffer holds it.
std::string machineName() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  // Nine characters and the terminator fill such a buffer, so a longer name is cut. If uname fails
  // the name is empty, which GenerateMachineID treats like any machine other than i386.
  return std::string(name.machine, ::strnlen(name.machine, 9));
}

}  // namespace


std::vector<std::string> qxlSystemDnsServers() {
  std::vector<std::string> servers;
  std::ifstream in(platform::systemPath("/etc/resolv.conf"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string keyword, address;
    // Both words must be there, so blank lines and a lone keyword are skipped. A file that can't
    // be opened gives an empty list.
    if (words >> keyword >> address && keyword == "nameserver") servers.push_back(address);
  }
  return servers;
}

std::string GenerateCustomerID() {
  return hexIdentifier(
      std::string(isHomeEdition() ? kQXLHomeEditionCustomerID : kQXLEnterpriseEditionCustomerID));
}

std::string GenerateMachineID() {
  std::string uuid = platform::makeUuidString();
  // The first digit of the ID records the minor system version in hexadecimal: 9 gives "9", 15
  // gives "f". Version 6 is split by machine, 3 for i386 and 6 for the others.
  int digit = platform::osVersion().minor;
  if (digit == 6) digit = machineName() == "i386" ? 3 : 6;
  char first[8];
  std::snprintf(first, sizeof first, "%1x", static_cast<unsigned>(digit));
  uuid.replace(0, 1, first);
  // Dropping the dashes turns the 36 characters of a UUID into 32 lowercase hex digits.
  return hexIdentifier(uuid);
}

platform::Dictionary QMEQAVIConfigQXL::defaultQXLDictionary() {
  return platform::Dictionary{
      {std::string(kQXLHexIDCustomerKey), platform::Value(GenerateCustomerID())},
      {std::string(kQXLHexIDMachineKey), platform::Value(GenerateMachineID())},
      {std::string(kQXLServerListKey), platform::Value("00010203")},
      {std::string(kQXLTopLevelDomainKey), platform::Value(platform::liveLookupDomain())},
  };
}

bool QMEQAVIConfigQXL::configureQXL(void* engine) {
  platform::Dictionary settings;
  auto file = platform::plist::read(platform::systemPath(kQXLPropertyListPath));
  if (file && file->isDictionary()) {
    settings = file->dictionaryValue();
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "cant locate QXL plist, reverting to defaults");
    // The defaults hold all four keys, so the table's constants are not needed on this path. They
    // are not written back here, so the machine ID is generated anew each time.
    settings = defaultQXLDictionary();
  }
  configureQxlDnsServers(engine);
  for (const Fallback& option : kFallbacks) {
    const std::string key(option.key);
    std::string value;
    if (const platform::Value* found = settings.find(key); found && found->isString()) {
      value = *found->asString();
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "missing setting %s", key.c_str());
      value = option.value.empty() ? platform::liveLookupDomain() : std::string(option.value);
    }
    // Stops at the first rejected option; those set before it stay set in the engine.
    if (setTextOption(engine, key, value) < 0) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "invalid parameter: %s", key.c_str());
      return false;
    }
  }
  return true;
}

void QMEQAVIConfigQXL::configureQxlDnsServers(void* engine) {
  const std::vector<std::string> servers = qxlSystemDnsServers();
  // Servers beyond the limit are dropped, and the file's order decides which stay. Option names
  // count from 1, so the first server becomes QXLDNSIP1.
  for (size_t i = 0; i < servers.size() && i < kQXLMaxDnsServers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "QXLDNSIP%d", static_cast<int>(i + 1));
    const QAVI_RESULT r = setTextOption(engine, name, servers[i]);
    // An ignored value is tested for by its own code and logged like a failure; the loop goes on
    // to the next server in both cases.
    if (r < 0 || r == QAVI_S_VALUE_IGNORED)
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "failed to set QXL option %s", name);
  }
}
