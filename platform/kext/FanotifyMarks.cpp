/*
 * Turns configured paths into the list of mounts to mark. Settings text is split into lines and
 * paths that fill a FanotifyMarks; markTargets then matches each of its scopes against the visible
 * mount points and drops mounts by type or unusable device. Nothing is kept here between calls, so
 * a changed mount table takes effect when markTargets runs again with it.
 */
#include "platform/kext/FanotifyMarks.h"

#include <map>
#include <sstream>

#include "platform/core/SystemPath.h"
#include "platform/kext/HeldFile.h"
#include "platform/settings/InstallSettings.h"

namespace platform::kext {

namespace {

namespace fs = std::filesystem;

// Whether `path` is `folder` or lies below it, component by component.
bool isAtOrBelow(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  // Whole components are compared, so "/tmpfoo" is not below "/tmp", as a plain string prefix
  // would have it.
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing "/"
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Blank lines are dropped, so an empty setting gives an empty list, which the fallback to "/"
  // depends on.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<fs::path> pathsOf(const std::string& text) {
  std::vector<fs::path> paths;
  for (const auto& line : linesOf(text)) paths.push_back(systemPath(line));
  return paths;
}

}  // namespace

std::vector<MarkTarget> markTargets(const FanotifyMarks& marks, const std::vector<probe::Mount>& table) {
  // The mount seen at each mount point: the last one there.
  std::map<fs::path, std::size_t> top;
  for (std::size_t i = 0; i < table.size(); ++i) top[fs::path(table[i].mountPoint).lexically_normal()] = i;

  std::map<std::size_t, MarkTarget> chosen;  // by table position
  const auto choose = [&](std::size_t i, const fs::path& path, bool fileSystem) {
    const auto& mount = table[i];
    if (marks.skippedTypes.count(mount.type) || (marks.skipNetwork && isNetworkFileSystemType(mount.type)))
      return;
    const auto device = deviceNumber(mount.device);
    if (!device) return;
    auto& target = chosen[i];
    // A file-system mark covers the mount as well.
    if (!target.path.empty() && target.fileSystem) return;
    target = MarkTarget{mount.id, *device, path, mount.type, fileSystem};
  };
  // Mount scopes go first, so a file-system scope that reaches the same mount replaces its mount
  // mark.
  for (const bool fileSystem : {false, true})
    for (const auto& scope : fileSystem ? marks.fileSystems : marks.mounts) {
      const auto folder = scope.lexically_normal();
      // The mount holding the path, and every mount below it.
      std::optional<std::size_t> holder;
      std::size_t holderDepth = 0;
      for (const auto& [point, i] : top) {
        if (isAtOrBelow(folder, point)) {
          const auto depth = static_cast<std::size_t>(std::distance(point.begin(), point.end()));
          // The deepest mount point wins: for "/home/user", "/" has depth 1 and "/home" depth 2,
          // so "/home" is the holder.
          if (!holder || depth >= holderDepth) holder = i, holderDepth = depth;
        } else if (isAtOrBelow(point, folder)) {
          choose(i, point, fileSystem);
        }
      }
      // Chosen only after the loop, when no deeper holder can turn up; it is marked through the
      // scope's own path, not its mount point.
      if (holder) choose(*holder, folder, fileSystem);
    }
  std::vector<MarkTarget> targets;
  for (auto& [i, target] : chosen)
    if (!target.path.empty()) targets.push_back(std::move(target));
  return targets;
}

std::set<std::string> pseudoFileSystemTypes() {
  return {"proc",   "sysfs",  "cgroup",     "cgroup2",     "devtmpfs", "devpts",   "debugfs",
          "tracefs", "securityfs", "bpf", "autofs", "fusectl", "mqueue", "pstore", "configfs",
          "hugetlbfs", "efivarfs", "binfmt_misc", "nsfs", "rpc_pipefs", "selinuxfs"};
}

FanotifyMarks fanotifyMarksFromSettings() {
  FanotifyMarks marks;
  marks.mounts = pathsOf(installSetting("kext", "FanotifyMounts", ""));
  marks.fileSystems = pathsOf(installSetting("kext", "FanotifyFileSystems", ""));
  if (marks.mounts.empty() && marks.fileSystems.empty()) {
    marks.fileSystems.push_back(systemPath("/"));
    // Set only for this fallback: a network mount at or below a path named in the settings is
    // still covered.
    marks.skipNetwork = true;
  }
  std::string defaults;
  for (const auto& type : pseudoFileSystemTypes()) defaults += type + "\n";
  // The setting replaces the built-in types instead of adding to them: with "tmpfs" alone, "proc"
  // is no longer skipped.
  marks.skippedTypes.clear();
  for (const auto& type : linesOf(installSetting("kext", "SkippedFileSystemTypes", defaults)))
    marks.skippedTypes.insert(type);
  return marks;
}

}  // namespace platform::kext
