#pragma once

// Test helper: reads a gzip file with zlib as far as it can be decompressed.

#include <filesystem>
#include <string>

namespace diaglogtest {

struct GzipContent {
  std::string text;       // everything that could be decompressed
  bool complete = false;  // the gzip member ended properly (trailer checked)
  bool exists = false;
};

GzipContent readGzip(const std::filesystem::path& path);

}  // namespace diaglogtest
