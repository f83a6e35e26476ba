/*
 * Compares two file system trees by walking both together from a pair of paths. The type of each
 * pair, read without following links, picks the test: link targets, file bytes, or the name sets
 * of two folders and then the pairs beneath them by recursion. The first difference or failed read
 * ends the walk with false.
 */
#include "updated/vendor/ContentsEqual.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

namespace refresh::vendor {
namespace {

namespace fs = std::filesystem;

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const auto size = fs::file_size(a, error);
  // The sizes settle most differences before anything is opened. The error is tested once more
  // after the second call, so a failed query cannot pass as a size.
  if (error || size != fs::file_size(b, error) || error) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  std::array<char, 65536> x{};
  std::array<char, 65536> y{};
  while (first && second) {
    first.read(x.data(), x.size());
    second.read(y.data(), y.size());
    if (first.gcount() != second.gcount()) return false;
    if (!std::equal(x.begin(), x.begin() + first.gcount(), y.begin())) return false;
  }
  // Both reads must have stopped at the end of the file, not on an error. A file of 65536 bytes
  // needs a second pass, where gcount is 0 and eof is set; an empty file gets there on its first.
  return first.eof() && second.eof();
}

std::set<std::string> names(const fs::path& folder, bool& ok) {
  std::set<std::string> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    found.insert(it->path().filename().string());
  // The flag is cleared here and never set, so one flag can serve both folders: a failure in
  // either survives the other's success.
  if (error) ok = false;
  return found;
}

bool equalAt(const fs::path& a, const fs::path& b) {
  std::error_code error;
  const fs::file_status first = fs::symlink_status(a, error);
  if (error) return false;
  const fs::file_status second = fs::symlink_status(b, error);
  if (error || first.type() != second.type()) return false;
  switch (first.type()) {
    case fs::file_type::symlink: {
      const fs::path target = fs::read_symlink(a, error);
      if (error) return false;
      const fs::path other = fs::read_symlink(b, error);
      return !error && target == other;
    }
    case fs::file_type::regular:
      return sameBytes(a, b);
    case fs::file_type::directory: {
      bool ok = true;
      const auto left = names(a, ok);
      const auto right = names(b, ok);
      if (!ok || left != right) return false;
      for (const std::string& name : left)
        if (!equalAt(a / name, b / name)) return false;
      return true;
    }
    case fs::file_type::not_found:
      return false;
    default:
      // Devices, pipes and sockets have no contents to compare.
      return true;
  }
}

}  // namespace

bool contentsEqualAtPath(const std::string& first, const std::string& second) { return equalAt(first, second); }

}  // namespace refresh::vendor
