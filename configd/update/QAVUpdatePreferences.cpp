/*
 * Builds the default values of the update domain in two parts, the schedule with the server
 * locations and the logging switches, and joins them on request. Nothing is kept between calls, so
 * each caller gets a dictionary of its own.
 */
#include "configd/update/QAVUpdatePreferences.h"

using platform::Dictionary;
using platform::Value;

Dictionary QAVUpdatePreferences::defaults() {
  Dictionary defaults = defaultAutoUpdatePreferences();
  // No key occurs in both parts, so the merge only adds: 16 entries and 3 make 19.
  defaults.merge(defaultAutoUpdateLoggingPreferences());
  return defaults;
}

Dictionary QAVUpdatePreferences::defaultAutoUpdatePreferences() {
  // The integer types are part of each default: the test compares the stored type as well as the
  // value.
  return {
      {"UpdateInterval", Value(std::int64_t{60})},
      {"UpdateFrequency", Value(std::int64_t{1})},
      {"UpdateUnits", Value(std::uint64_t{1})},
      {"UpdateOnConnection", Value(false)},
      {"PrimaryServerType", Value(std::uint64_t{0})},
      {"PrimaryServerURL", Value("")},
      {"PrimaryServerProxy", Value(std::uint64_t{0})},
      {"PrimaryServerProxyURL", Value("")},
      {"PrimaryServerProxyPort", Value(std::int64_t{8080})},
      {"SecondaryServer", Value(false)},
      {"SecondaryServerType", Value(std::uint64_t{0})},
      {"SecondaryServerURL", Value("")},
      {"SecondaryServerProxy", Value(std::uint64_t{0})},
      {"SecondaryServerProxyURL", Value("")},
      {"SecondaryServerProxyPort", Value(std::int64_t{8080})},
      {"OverrideCredentialsForSaas", Value(std::int64_t{0})},
  };
}

Dictionary QAVUpdatePreferences::defaultAutoUpdateLoggingPreferences() {
  return {
      {"UpdateLogIntoSyslog", Value(false)},
      {"UpdateLogIntoFile", Value(false)},
      {"LastUpdated", Value("")},
  };
}
