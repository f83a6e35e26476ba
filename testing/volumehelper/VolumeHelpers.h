#pragma once

#include <string>

// Lays the mount-helper stand-ins down where the daemon starts its helpers
// (below the sandbox root) and gives their script and log.
namespace volumehelper {

void layDownHelpers();
void writeScript(const std::string& text);
std::string readLog();

}  // namespace volumehelper
