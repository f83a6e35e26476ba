#pragma once

#include <string>

#include "uiserver/menu/HandleMenuIcon.h"

// Test doubles of the tray item's partners (tests only).
namespace uiservertest {

// The server's side of the menu, doing nothing and without a log file.
class NoMenuIconActions : public uiserver::MenuIconActions {
 public:
  void scanLocalDrives() override {}
  void displayApplicationPreferences() override {}
  void displayQuarantineManager() override {}
  void displayScanWindow() override {}
  void displayAboutPanel() override {}
  std::string logFilePath() override { return {}; }
  void diagnostics(const std::string&) override {}
};

}  // namespace uiservertest
