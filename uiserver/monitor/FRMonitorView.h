#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "updated/protocol/FRSocketMessage.h"

// What the update monitor window shows for a status body, and where it
// opens, without the windowing layer: the bold status line, the progress
// bar and the information line with amounts or a date.
namespace uiserver {

struct FRMonitorBar {
  bool indeterminate = false;  // animating, no value
  bool hidden = true;
  double value = 0;  // 0 to 1 when determinate
  bool operator==(const FRMonitorBar&) const = default;
};

struct FRMonitorView {
  std::string statusLine;
  std::string infoLine;
  FRMonitorBar bar;
};

// The view for a body; nothing for state 13, which leaves the window as it is.
// A transfer whose total is 0 shows a determinate bar at 0 and no amounts.
std::optional<FRMonitorView> monitorViewFor(const frprotocol::FRStatusRecord& status);

// "Downloaded: 1.5 of 2.0K" (or "Copied: ..."); empty when `total` is 0.
std::string monitorAmounts(std::uint64_t total, std::uint64_t current, bool download);
// "<prefix>: 27 December 2026 15:04" in local time and the user's month
// names; empty for time 0 or one the calendar cannot convert.
std::string monitorTime(std::time_t time, const std::string& prefix);

// The stored frame preferences, as read back.
struct FRMonitorStoredFrame {
  std::optional<float> x, y, width;
};
// The frame the window opens at: the stored width replaces the width, the
// stored origin (only when both are stored) the origin. A frame lying
// outside every screen goes back to `defaultFrame`'s origin.
platform::ui::Rect monitorFrame(const platform::ui::Rect& current, const platform::ui::Rect& defaultFrame,
                                const FRMonitorStoredFrame& stored, const std::vector<platform::ui::Rect>& screens);

}  // namespace uiserver
