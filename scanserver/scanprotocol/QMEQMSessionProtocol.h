#pragma once

// The outside quarantine and report service "com.quarix.qm" as the scan
// daemon calls it. Every method returns nothing; replies carry a BOOL that
// nobody examines (any reply counts as delivered).

#include <functional>
#include <string>

#include "platform/value/Value.h"
#include "platform/xpc/Connection.h"

inline constexpr const char* kQuarantineServiceName = "com.quarix.qm";
// Posted by the quarantine service with a pop-up record as its user information.
inline constexpr const char* kOnAccessAlertNotification = "com.quarix.oas.alert";

inline constexpr const char* kStoreThreatSelector = "storeThreat:forFile:andLocation:fromScanId:reply:";
inline constexpr const char* kRemoveThreatsSelector = "removeThreats:";
inline constexpr const char* kAuthorizeThreatsSelector = "authorizeThreats:";
inline constexpr const char* kCleanupThreatSelector = "cleanupThreat:";
inline constexpr const char* kRescanThreatsSelector = "rescanThreats:";
inline constexpr const char* kRequestThreatListSelector = "requestThreatList:";
inline constexpr const char* kLogOnAccessSelector = "logOnAccess:emailRequired:reply:";
inline constexpr const char* kPopupSelector = "popup:reply:";

platform::xpc::Interface qmSessionInterface();

// The three calls the scan daemon makes, over the service's proxy. A null
// `scanId` is sent as nil.
void logOnAccess(const platform::xpc::RemoteObjectProxy& proxy, const std::string& text, bool emailRequired,
                 std::function<void(bool)> reply);
void popup(const platform::xpc::RemoteObjectProxy& proxy, const platform::Dictionary& record,
           std::function<void(bool)> reply);
void storeThreat(const platform::xpc::RemoteObjectProxy& proxy, const platform::Dictionary& threat,
                 const std::string& file, const std::string& location, const platform::Value& scanId,
                 std::function<void(bool)> reply);
