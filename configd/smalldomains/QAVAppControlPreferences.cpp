/*
 * Builds the starting values of the application-control domain: every switch off, an empty
 * message, and empty arrays for the three lists, so that readers get an array and not null.
 */
#include "configd/smalldomains/QAVAppControlPreferences.h"

using platform::Value;

platform::Dictionary QAVAppControlPreferences::defaultAppControlPreferences() {
  return {{"ac:onAccess", Value(false)},
          {"OnDemandAndScheduledScanning", Value(false)},
          {"DetectButDontBlock", Value(false)},
          {"AppControlMessagingSMTPEnabled", Value(false)},
          {"AppControlMessagingDesktopEnabled", Value(false)},
          {"AppControlMessagingDesktopMessage", Value("")},
          {"BlockedApplications", Value(platform::Array{})},
          {"BlockedApplicationGroups", Value(platform::Array{})},
          {"AllowedApplications", Value(platform::Array{})}};
}
