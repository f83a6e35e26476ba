#pragma once

// The outside clean daemon "com.quarix.cleand" and its XPC protocol
// `QMECleanDSessionProtocol`. Every request is answered with one dictionary;
// what the clean client relies on of it is named here.

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "platform/value/Value.h"
#include "platform/xpc/Interface.h"

inline constexpr const char* kCleanDServiceName = "com.quarix.cleand";

// clean:reply: (the whole threat record), move:to:reply: (file path,
// destination folder[, owner]), deleteFile:reply: (file path[, owner]).
// The optional owner ({"uid", "gid"}) names the user whose file-system
// rights the move or delete runs with (a user's scan moves or deletes only
// what its owner may); a daemon that ignores it acts with its own.
inline constexpr const char* kCleanDCleanSelector = "clean:reply:";
inline constexpr const char* kCleanDMoveSelector = "move:to:reply:";
inline constexpr const char* kCleanDDeleteFileSelector = "deleteFile:reply:";

// Answer keys. "error" (any value) means the request failed; a clean's
// outcome is "PUAREPORTLIST" -> "THREATS" -> "THREAT" with its booleans.
inline constexpr std::string_view kCleanDErrorKey = "error";
inline constexpr std::string_view kCleanDDestinationKey = "destination";
inline constexpr std::string_view kCleanDReportListKey = "PUAREPORTLIST";
inline constexpr std::string_view kCleanDThreatsKey = "THREATS";
inline constexpr std::string_view kCleanDThreatKey = "THREAT";
inline constexpr std::string_view kCleanDCleanupSuccessKey = "CLEANUPSUCCESS";
inline constexpr std::string_view kCleanDPostCleanupRebootKey = "POSTCLEANUPREBOOT";
inline constexpr std::string_view kCleanDPostCleanupFullScanKey = "POSTCLEANUPFULLSCAN";

inline constexpr std::string_view kCleanDOwnerUidKey = "uid";
inline constexpr std::string_view kCleanDOwnerGidKey = "gid";

// The user a move or delete acts as.
struct CleanDOwner {
  uid_t uid = 0;
  gid_t gid = 0;
  bool operator==(const CleanDOwner&) const = default;
};

platform::Value cleanDOwnerValue(const CleanDOwner& owner);
// The owner an argument names; nothing for anything else (null, a partial
// or out-of-range dictionary).
std::optional<CleanDOwner> cleanDOwnerFrom(const platform::Value& value);

platform::xpc::Interface cleanDSessionInterface();
