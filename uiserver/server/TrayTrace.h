#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/runloop/RunLoop.h"

// `QuarixTray --trace`: one line for each change of what the user sees (the
// item's icon, tooltip and status line, the on-access status, alert
// windows, item-scan windows and sheets), looked at ten times a second.
// Main thread only.
namespace uiserver {

class UIServer;

class TrayTrace {
 public:
  using Printer = std::function<void(const std::string& line)>;
  TrayTrace(platform::RunLoop& loop, UIServer& server, Printer print);
  // Prints what changed since the last look.
  void look();

 private:
  void show(const std::string& what, const std::string& value);

  UIServer& server_;
  Printer print_;
  std::map<std::string, std::string> shown_;
  platform::Timer timer_;
};

}  // namespace uiserver
