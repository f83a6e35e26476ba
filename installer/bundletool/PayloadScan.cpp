/*
 * Walks a payload tree on disk into a list of manifest items, applying per-path rules on the way,
 * and picks the daemon executables out of such a list. parseItemRule makes the rules from text,
 * scanPayload runs the recursive walk with them, and unitsOfPayload then works on the finished
 * items without touching the disk. A failure anywhere in the walk discards the whole list, so a
 * caller gets the complete tree or nothing.
 */
#include "installer/bundletool/PayloadScan.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "installer/deployer/DaemonUnits.h"
#include "platform/codec/Hex.h"
#include "platform/codesign/CodeDigest.h"

namespace fs = std::filesystem;

namespace installer {
namespace {

// `relative` is empty for the root itself; below it, names are joined with "/", the same form the
// rule keys must have to match. On false, `items` is left partly filled.
bool scanFolder(const fs::path& root, const std::string& relative, const std::map<std::string, ItemRule>& rules,
                std::vector<PayloadItem>& items) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(relative.empty() ? root : root / relative, ec), end; !ec && it != end;
       it.increment(ec))
    names.push_back(it->path().filename().string());
  if (ec) return false;
  // Directory order is unspecified, so sorting is what gives equal trees equal manifests.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    const fs::path full = root / rel;
    struct stat st {};
    // lstat describes a link itself rather than its target, so a link to a folder is recorded as a
    // link and not entered, which also rules out endless loops.
    if (::lstat(full.c_str(), &st) != 0) return false;
    PayloadItem item;
    item.path = rel;
    // Drops the file type bits and keeps the permissions with setuid, setgid and sticky: 0100755
    // becomes 0755.
    item.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      item.kind = PayloadItem::Kind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
      item.kind = PayloadItem::Kind::Link;
      item.linkTarget = fs::read_symlink(full, ec).string();
      if (ec) return false;
    } else if (S_ISREG(st.st_mode)) {
      auto digest = platform::codesign::fileDigest(full.string());
      if (!digest) return false;
      item.sha256 = platform::hexEncode(*digest);
      item.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      return false;  // nothing but folders, files and links is installed
    }
    // A rule whose path matches no item has no effect. A mode set here is also the one
    // unitsOfPayload tests, so a rule can make a daemon's file count as executable.
    if (auto rule = rules.find(rel); rule != rules.end()) {
      item.owner = rule->second.owner;
      item.group = rule->second.group;
      if (rule->second.mode) item.mode = *rule->second.mode;
    }
    items.push_back(item);
    if (item.kind == PayloadItem::Kind::Directory && !scanFolder(root, rel, rules, items)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::pair<std::string, ItemRule>> parseItemRule(const std::string& text) {
  const auto eq = text.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const std::string path = text.substr(0, eq);
  const std::string spec = text.substr(eq + 1);
  const auto c1 = spec.find(':');
  // Both colons are required, though the mode after the second may be empty. In "root:admin:0750"
  // they are at 4 and 10, which gives owner "root", group "admin" and mode text "0750".
  const auto c2 = c1 == std::string::npos ? std::string::npos : spec.find(':', c1 + 1);
  if (!isPlainRelativePath(path) || c2 == std::string::npos) return std::nullopt;
  ItemRule rule;
  rule.owner = spec.substr(0, c1);
  rule.group = spec.substr(c1 + 1, c2 - c1 - 1);
  const std::string mode = spec.substr(c2 + 1);
  if (rule.owner.empty() || rule.group.empty()) return std::nullopt;
  if (!mode.empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(mode.c_str(), &end, 8);
    // The whole text must be octal: "0798" stops at the 9 and is refused, as is a value above
    // 07777.
    if (*end != '\0' || value > 07777) return std::nullopt;
    rule.mode = static_cast<std::uint32_t>(value);
  }
  return std::make_pair(path, rule);
}

std::optional<std::vector<PayloadItem>> scanPayload(const std::string& root,
                                                    const std::map<std::string, ItemRule>& rules) {
  std::vector<PayloadItem> items;
  if (!scanFolder(root, "", rules, items)) return std::nullopt;
  return items;
}

std::vector<PayloadUnit> unitsOfPayload(const std::vector<PayloadItem>& items) {
  std::vector<PayloadUnit> units;
  // The units follow the order of daemonUnits(), with at most one for each entry: the first
  // executable file of that name wins, and a daemon the payload lacks gives none.
  for (const auto& entry : daemonUnits())
    for (const auto& item : items) {
      if (item.kind != PayloadItem::Kind::File || (item.mode & 0111) == 0) continue;
      if (fs::path(item.path).filename() == entry.program) {
        units.push_back({std::string(entry.program), item.path});
        break;
      }
    }
  return units;
}

}  // namespace installer
