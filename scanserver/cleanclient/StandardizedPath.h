#pragma once

#include <string>

// A path as the clean client compares and sends paths: ".", ".." and
// redundant separators removed (no trailing separator) and symbolic links of
// its existing part resolved. Empty stays empty.
std::string standardizedResolvedPath(const std::string& path);
// The folder holding the path ("/" for a top-level entry).
std::string parentPathOf(const std::string& path);
// The last component of the path.
std::string lastPathComponentOf(const std::string& path);
