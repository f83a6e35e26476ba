#pragma once

// The outside clean daemon "com.quarix.cleand" and its XPC protocol
// `QMECleanDSessionProtocol`. Every request is answered with one dictionary;
// what the clean client relies on of it is named here.

#include <string_view>

#include "platform/xpc/Interface.h"

inline constexpr const char* kCleanDServiceName = "com.quarix.cleand";

// clean:reply: (the whole threat record), move:to:reply: (file path,
// destination folder), deleteFile:reply: (file path).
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

platform::xpc::Interface cleanDSessionInterface();
