#pragma once

// Runs the scanner service's folder client for a test and answers what it
// printed.

#include <filesystem>
#include <string>
#include <vector>

namespace scanclient {

struct FolderScan {
  bool answered = false;  // exit status 0: the service answered and the folder was scanned
  std::vector<std::string> lines;
  // The line about `path` ("clean <path>", "threat <path>: ...", ...); "" when none.
  std::string lineFor(const std::filesystem::path& path) const;
};

// Waits at most `waitSeconds` for the service to answer.
FolderScan scanFolder(const std::filesystem::path& folder, int waitSeconds = 60);

}  // namespace scanclient
