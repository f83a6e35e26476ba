#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace uiserver {

// Where the alerts' log lines go: a tag and a line. The tray's is the
// diagnostics log; tests pass a recorder.
using AlertLog = std::function<void(std::string_view tag, const std::string& line)>;
AlertLog diagnosticsAlertLog();

inline constexpr std::string_view kUiServerLogTag = "uis";
inline constexpr std::string_view kC2LogTag = "UI C2 C3";

}  // namespace uiserver
