#pragma once

#include <string>
#include <string_view>

// The vocabulary of the scan server protocol carried by IPCConnection
// messages: socket paths, message types and keys. The texts are what travels.
namespace foundation {

// Socket paths as the system names them; open them through
// scanServerSocketPath() / quarantineServerSocketPath(), which resolve them
// below the system root.
inline constexpr std::string_view kServerSocketPath = "/var/run/com.quarix.qav.scan";
inline constexpr std::string_view kQMServerSocketPath = "/var/run/com.quarix.qav.quarantine";
std::string scanServerSocketPath();
std::string quarantineServerSocketPath();

inline constexpr std::string_view kScanServerDOName = "QuarixScanServer";
inline constexpr std::string_view kQAVScanServerStartingNotification = "QAVScanServerStarting";

// The key under which a message carries an authorization's external form,
// and the right that authorises a clean-up.
inline constexpr std::string_view kAuthorizationFormKey = "AuthorizationExternalForm";
inline constexpr std::string_view kCleanupAuthorizationRight = "com.quarix.cleanup";

// A message's type is its "MessageType" value.
inline constexpr std::string_view kScanMessageTypeKey = "MessageType";
inline constexpr std::string_view kScanMessageConnect = "ScanConnect";
inline constexpr std::string_view kScanMessageStart = "ScanStart";
inline constexpr std::string_view kScanMessageCancel = "ScanCancel";
inline constexpr std::string_view kScanMessageIdle = "ScanIdle";
inline constexpr std::string_view kScanMessageProgress = "ScanProgress";
inline constexpr std::string_view kScanMessageLogCreated = "LogCreated";
inline constexpr std::string_view kScanMessageStopped = "ScanStopped";
// A dictionary of this type, received on its own, ends the connection.
inline constexpr std::string_view kScanMessageRemoved = "ScanRemoved";
inline constexpr std::string_view kScanMessageDelete = "ScanDelete";
inline constexpr std::string_view kScanIdentifierKey = "ScanIdentifier";
inline constexpr std::string_view kScanMessageRequestThreats = "GetThreatList";
inline constexpr std::string_view kScanMessageRequestCleanup = "CleanupThreats";
inline constexpr std::string_view kScanMessageRequestRemoval = "RemoveThreats";
inline constexpr std::string_view kScanMessageRequestAuthorization = "AuthorizePUA";
inline constexpr std::string_view kScanMessageRequestRescan = "com.quarix.qav.qm.rescan";
inline constexpr std::string_view kScanMessageCleanupFinished = "CleanupFinished";
inline constexpr std::string_view kScanMessageCleanupFailedKey = "CleanupFailed";
inline constexpr std::string_view kScanMessageThreatRemoved = "ThreatRemovedNotification";
inline constexpr std::string_view kScanMessageManuallyRemoved = "ThreatManuallyRemoved";
inline constexpr std::string_view kScanMessageThreatList = "ThreatList";
inline constexpr std::string_view kScanMessageCleanupHistoryList = "CleanupHistoryList";
inline constexpr std::string_view kHistoryListKey = "HistoryList";
inline constexpr std::string_view kThreatInfoListKey = "ThreatInfoList";
inline constexpr std::string_view kThreatIdListKey = "ThreatIdentifiers";

}  // namespace foundation
