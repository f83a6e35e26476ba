#pragma once

#include <string>
#include <vector>

// The folder every selected item lies in, for the scan window's heading.
namespace uiserver {

// The path without "." and ".." components, repeated or trailing slashes.
std::string standardizedPath(const std::string& path);
// The components common to every standardised path, joined: one path gives
// itself, paths sharing only the root give "/", none give "".
std::string commonRootOfPaths(const std::vector<std::string>& paths);

}  // namespace uiserver
