/*
 * Runs the folder client to completion, splits its standard output into lines, and lets a test
 * find the line for one path.
 */
#include "testing/scanclient/FolderScan.h"

#include <sstream>

#include "platform/system/Spawn.h"

namespace scanclient {

std::string FolderScan::lineFor(const std::filesystem::path& path) const {
  const std::string name = path.string();
  for (const std::string& line : lines) {
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string rest = line.substr(space + 1);
    // The colon stops prefix matches: for "/a/b", "threat /a/b: X" matches but "clean /a/bc" does
    // not.
    if (rest == name || rest.rfind(name + ":", 0) == 0) return line;
  }
  return "";
}

FolderScan scanFolder(const std::filesystem::path& folder, int waitSeconds) {
  const auto result =
      platform::runCommand(QUARIX_SCAN_FOLDER_PATH, {folder.string(), "--wait", std::to_string(waitSeconds)});
  FolderScan scan;
  // Output is kept even when this is false.
  scan.answered = result.started && result.status.success();
  std::istringstream lines(result.standardOutput);
  for (std::string line; std::getline(lines, line);) scan.lines.push_back(line);
  return scan;
}

}  // namespace scanclient
