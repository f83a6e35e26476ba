#pragma once

#include <string_view>

// Keys of a scan definition's options and the threat action values; also the
// vocabulary of the clean client and the on-access threat actions.
namespace foundation {

inline constexpr std::string_view scanOptionArchives = "scanOptionArchive";
inline constexpr std::string_view scanOptionPUA = "scanOptionPUA";
inline constexpr std::string_view scanOptionRemovePUA = "scanOptionRemovePUA";
inline constexpr std::string_view scanThreatAction = "scanThreatAction";
inline constexpr std::string_view scanThreatCleanupFailedAction = "scanThreatCleanupFailedAction";
inline constexpr std::string_view scanThreatMoveFolder = "scanThreatMoveFolder";
inline constexpr std::string_view scanThreatActionLog = "scanThreatActionLog";
inline constexpr std::string_view scanThreatActionCleanup = "scanThreatActionCleanup";
inline constexpr std::string_view scanThreatActionMove = "scanThreatActionMove";
inline constexpr std::string_view scanThreatActionDelete = "scanThreatActionDelete";
inline constexpr std::string_view kScanThreatDefaultMoveFolder = "/Users/Shared/Infected/";

}  // namespace foundation
