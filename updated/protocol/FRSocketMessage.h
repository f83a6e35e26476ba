#pragma once

// The update daemon's status service: the fixed 2084-byte message both of its
// UNIX stream sockets carry, the status record inside it, the command, state
// and cause numbers, and the socket paths. The daemon, the command-line tool
// and the user-interface server all include this one header.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/SystemPath.h"

namespace frprotocol {

// Packed to four bytes: the layout has no padding, and every number stays
// aligned wherever a record lives.
#pragma pack(push, 4)

// Transfer progress (states 2, 3, 16 and 19).
struct FRTransferInformation {
  char path[1024];  // relative to the catalogue root, NUL-terminated UTF-8
  std::uint32_t total;
  std::uint32_t current;
  std::uint32_t files;
  std::uint32_t file;
};

// What a state carries besides itself; which member holds is told by the state.
union FRStatusInformation {
  FRTransferInformation download;  // 2, 16, 19
  FRTransferInformation copy;      // 3
  std::int32_t update;             // 5 (always 0)
  std::int32_t downloadError;      // 6
  std::int32_t copyError;          // 7
  std::int32_t updateError;        // 8
  std::int32_t checkError;         // 9
  std::int32_t mountError;         // 10
  std::uint8_t bytes[1040];
};

struct FRServer {
  char url[1024];  // NUL-terminated UTF-8, escapes decoded; empty for the vendor service
  std::int32_t type;
};

struct FRStatusRecord {
  std::int32_t state;
  FRServer server;
  std::int32_t trigger;
  std::uint32_t time;  // Unix seconds of the last change, set by the daemon only
  FRStatusInformation information;
};

struct FRSocketMessage {
  std::int32_t command;  // in a reply: 0 accepted, 1 refused
  FRStatusRecord status;
};

#pragma pack(pop)

static_assert(sizeof(FRTransferInformation) == 1040);
static_assert(offsetof(FRTransferInformation, total) == 1024);
static_assert(offsetof(FRTransferInformation, file) == 1036);
static_assert(sizeof(FRStatusInformation) == 1040);
static_assert(sizeof(FRStatusRecord) == 2080);
static_assert(offsetof(FRStatusRecord, server) + offsetof(FRServer, url) == 4);
static_assert(offsetof(FRStatusRecord, server) + offsetof(FRServer, type) == 1028);
static_assert(offsetof(FRStatusRecord, trigger) == 1032);
static_assert(offsetof(FRStatusRecord, time) == 1036);
static_assert(offsetof(FRStatusRecord, information) == 1040);
static_assert(sizeof(FRSocketMessage) == 2084);
static_assert(offsetof(FRSocketMessage, status) == 4);

inline constexpr std::size_t kFRMessageSize = sizeof(FRSocketMessage);
inline constexpr std::size_t kFRTextField = 1024;

enum FRCommand : std::int32_t {
  kFRUpdateNow = 0,
  kFRCancelUpdate = 1,
  kFRPreferencesChanged = 2,
  kFRGetStatus = 4,
  kFRNotifyChanges = 5,
};

enum FRResult : std::int32_t { kFRAccepted = 0, kFRRefused = 1 };

enum FRState : std::int32_t {
  kFRStateUpToDate = 0,
  kFRStateUpdated = 1,
  kFRStateDownloading = 2,
  kFRStateCopying = 3,
  kFRStateChecking = 4,
  kFRStateInstalling = 5,
  kFRStateDownloadError = 6,
  kFRStateCopyError = 7,
  kFRStateUpdateError = 8,
  kFRStateCheckError = 9,
  kFRStateMountError = 10,
  kFRStateCancelling = 11,
  kFRStateCancelled = 12,
  kFRStateRestarting = 13,
  kFRStateUnknown = 14,  // never the daemon's: a client's first request, or no daemon
  kFRStateNotConfigured = 15,
  kFRStateVendorDownloading = 16,
  kFRStatePreparingVendorDownload = 19,
};

// server.type
enum FRServerType : std::int32_t {
  kFRPrimaryHttp = 0,
  kFRPrimaryFileServer = 1,
  kFRPrimaryVendor = 2,
  kFRSecondaryHttp = 3,
  kFRSecondaryFileServer = 4,
  kFRSecondaryVendor = 5,
};

// trigger (and the worker's job mode)
enum FRTrigger : std::int32_t { kFRTriggerManual = 0, kFRTriggerSchedule = 1, kFRTriggerStartup = 2 };

// One state of the table: whether an update has ended when it is reached, and
// which part of `information` it uses.
struct FRStateInfo {
  std::int32_t state;
  bool terminal;
  bool transfer;  // information.download / copy
  bool cause;     // information starts with a cause word
};

inline constexpr FRStateInfo kFRStates[] = {
    {0, true, false, false},   {1, true, false, false},   {2, false, true, false},
    {3, false, true, false},   {4, false, false, false},  {5, false, false, true},
    {6, true, false, true},    {7, true, false, true},    {8, true, false, true},
    {9, true, false, true},    {10, true, false, true},   {11, false, false, false},
    {12, true, false, false},  {13, true, false, false},  {14, false, false, false},
    {15, false, false, false}, {16, false, true, false},  {19, false, true, false},
};

inline constexpr const FRStateInfo* frStateInfo(std::int32_t state) {
  for (const FRStateInfo& info : kFRStates) {
    if (info.state == state) return &info;
  }
  return nullptr;
}
inline constexpr bool frIsTerminal(std::int32_t state) {
  const FRStateInfo* info = frStateInfo(state);
  return info && info->terminal;
}
inline constexpr bool frHasTransfer(std::int32_t state) {
  const FRStateInfo* info = frStateInfo(state);
  return info && info->transfer;
}
inline constexpr bool frHasCause(std::int32_t state) {
  const FRStateInfo* info = frStateInfo(state);
  return info && info->cause;
}

// The causes of the error states with the status line's result text.
struct FRCauseInfo {
  std::int32_t state;
  std::int32_t cause;
  const char* result;
};

inline constexpr FRCauseInfo kFRCauses[] = {
    {6, 0, "Access was denied"},
    {6, 1, "Proxy authenication required"},
    {6, 2, "Connection timed out"},
    {6, 3, "Server could not be found"},
    {6, 4, "Server was not available"},
    {6, 5, "Server was not available"},
    {6, 6, "Server error occured"},
    {6, 7, "Unexpected error occured"},
    {6, 8, "URL is invalid"},
    {6, 9, "Proxy server was not available"},
    {7, 0, "Server was not available"},
    {7, 1, "Server error occured"},
    {7, 2, "Server was not available"},
    {7, 3, "Unexpected error occured"},
    {8, 0, "Update failed"},
    {8, 1, "Verification failed"},
    {8, 2, "Unexpected error occured"},
    {8, 3, "Update failed"},
    {8, 4, "Unexpected error occured"},
    {9, 0, "Server is invalid"},
    {9, 1, "Server is invalid"},
    {9, 2, "Unexpected error occured"},
    {10, 0, "Server could not be found"},
    {10, 1, "Server could not be found"},
    {10, 2, "Server could not be found"},
    {10, 3, "URL is invalid"},
};

// The result text of a cause, nothing for a pair outside the table.
inline constexpr const char* frCauseResult(std::int32_t state, std::int32_t cause) {
  for (const FRCauseInfo& info : kFRCauses) {
    if (info.state == state && info.cause == cause) return info.result;
  }
  return nullptr;
}

// The cause word of a record (the first word of `information`).
inline std::int32_t frCause(const FRStatusRecord& record) { return record.information.updateError; }

// A text field as far as its first NUL, never past the field.
inline std::string_view frText(const char (&field)[kFRTextField]) {
  std::size_t n = 0;
  while (n < kFRTextField && field[n] != '\0') ++n;
  return std::string_view(field, n);
}
// Copies at most 1023 bytes and terminates the field.
inline void frSetText(char (&field)[kFRTextField], std::string_view text) {
  const std::size_t n = text.size() < kFRTextField - 1 ? text.size() : kFRTextField - 1;
  for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
  for (std::size_t i = n; i < kFRTextField; ++i) field[i] = '\0';
}

// Whether a watcher's record differs from the current one in the fields the
// daemon compares (never `time`), so that its request is answered at once.
inline bool frStatusDiffers(const FRStatusRecord& client, const FRStatusRecord& current) {
  if (client.state != current.state || client.server.type != current.server.type) return true;
  if (frText(client.server.url) != frText(current.server.url)) return true;
  if (client.trigger != current.trigger) return true;
  if (frHasTransfer(client.state)) {
    const FRTransferInformation& a = client.information.download;
    const FRTransferInformation& b = current.information.download;
    return a.files != b.files || a.file != b.file || a.total != b.total || frText(a.path) != frText(b.path) ||
           a.current != b.current;
  }
  if (frHasCause(client.state)) return client.information.updateError != current.information.updateError;
  return false;
}

// The sockets: every command on the secure one (root and the daemon's own
// user only), every command but a preference change on the ordinary one.
inline constexpr const char* kFRSecureSocket = "/var/run/com.quarix.qau.ipcs";
inline constexpr const char* kFRUnsecureSocket = "/var/run/com.quarix.qau.ipc";
// The update daemon's application bundle; its clients look for it to tell a
// daemon that is not installed from one that does not come up.
inline constexpr const char* kFRRefreshBundle = "/Library/Quarix Anti-Virus/QuarixRefresh.app";
// The product's log server, which takes the daemon's status lines.
inline constexpr const char* kFRLogServerSocket = "/var/run/com.quarix.qav.ipc";

inline std::string frSecureSocketPath() { return platform::systemPath(kFRSecureSocket); }
inline std::string frUnsecureSocketPath() { return platform::systemPath(kFRUnsecureSocket); }
inline std::string frLogServerSocketPath() { return platform::systemPath(kFRLogServerSocket); }

// The record the log server receives, one per status line.
#pragma pack(push, 4)
struct ServerLogMessage {
  std::int32_t kind;     // 6
  std::int32_t version;  // 5
  char component[128];
  char text[2048];
  std::uint8_t reserved[720];
  std::int32_t time;
  std::int32_t componentCode;
};
#pragma pack(pop)
static_assert(sizeof(ServerLogMessage) == 2912);
static_assert(offsetof(ServerLogMessage, text) == 136);
static_assert(offsetof(ServerLogMessage, reserved) == 2184);
static_assert(offsetof(ServerLogMessage, time) == 2904);
static_assert(offsetof(ServerLogMessage, componentCode) == 2908);

inline constexpr std::int32_t kServerLogKind = 6;
inline constexpr std::int32_t kServerLogVersion = 5;
inline constexpr const char* kAutoUpdateComponent = "com.quarix.autoupdate";
inline constexpr std::int32_t kAutoUpdateComponentCode = 2;

}  // namespace frprotocol
