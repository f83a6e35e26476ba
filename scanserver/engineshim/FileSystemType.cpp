/*
 * Finds the type of the file system that holds a path. `stat` supplies the device number, and the
 * mount table text is then searched for a line with that number. An unreadable line is skipped,
 * and a device without a match gives nothing.
 */
#include "scanserver/engineshim/FileSystemType.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace engineshim {

std::optional<std::string> mountTypeOfDevice(std::string_view mountinfo, dev_t device) {
  // Each line: id parent major:minor root point options [optional...] - type source super
  while (!mountinfo.empty()) {
    const size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    // A last line without a newline leaves an empty rest, which ends the loop.
    mountinfo = end == std::string_view::npos ? std::string_view() : mountinfo.substr(end + 1);
    std::istringstream fields{std::string(line)};
    std::string id, parent, numbers;
    if (!(fields >> id >> parent >> numbers)) continue;
    const size_t colon = numbers.find(':');
    if (colon == std::string::npos) continue;
    unsigned major = 0, minor = 0;
    auto r1 = std::from_chars(numbers.data(), numbers.data() + colon, major);
    auto r2 = std::from_chars(numbers.data() + colon + 1, numbers.data() + numbers.size(), minor);
    if (r1.ec != std::errc() || r2.ec != std::errc()) continue;
    if (makedev(major, minor) != device) continue;
    // The number of optional fields varies, so the type is found from the separator and not by
    // counting fields.
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    std::istringstream tail{std::string(line.substr(dash + 3))};
    std::string type;
    if (tail >> type) return type;
  }
  return std::nullopt;
}

std::optional<std::string> fileSystemTypeOf(const char* path) {
  if (!path || !*path) return std::nullopt;
  std::string at = path;
  struct stat status {};
  // Climbs until something exists: "/a/b" goes to "/a", then "/"; "x/y" goes to "x", then ".".
  // Stopping at "/" or "." ensures an end.
  while (::stat(at.c_str(), &status) != 0) {
    if (at == "/" || at == ".") return std::nullopt;
    const size_t slash = at.find_last_of('/');
    at = slash == std::string::npos ? "." : slash == 0 ? "/" : at.substr(0, slash);
  }
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  text << in.rdbuf();
  return mountTypeOfDevice(text.str(), status.st_dev);
}

bool isNtfsType(std::string_view type) { return type == "ntfs" || type == "ntfs3"; }

}  // namespace engineshim
