#include "platform/core/SystemLayout.h"

#include <array>

namespace platform {
namespace {

constexpr std::array<LayoutEntry, 22> kSystemLayout{{
    // The product folder holds what the installation lays down; the files
    // written there while it runs live with the product's variable data.
    {"/Library/Quarix Anti-Virus", "/opt/quarix"},
    {"/Library/Quarix Anti-Virus/Quarix.keychain", "/var/opt/quarix/Quarix.keychain"},
    {"/Library/Quarix Anti-Virus/QuarixSecure.keychain", "/var/opt/quarix/QuarixSecure.keychain"},
    {"/Library/Quarix Anti-Virus/com.quarix.qxl.plist", "/var/opt/quarix/com.quarix.qxl.plist"},
    // The heartbeat's key pairs and certificates, made on enrolment.
    {"/Library/Quarix Anti-Virus/Keys", "/var/opt/quarix/Keys"},
    {"/Library/Quarix Anti-Virus/Certificates/Heartbeat_Cert_Label", "/var/opt/quarix/Certificates/Heartbeat_Cert_Label"},
    {"/Library/Application Support/Quarix Anti-Virus", "/var/opt/quarix"},
    {"/Library/Application Support/Quarix", "/var/opt/quarix/support"},
    // Pre-configuration files are written by administrators.
    {"/Library/Application Support/Quarix/onaccessconfig.plist", "/etc/opt/quarix/onaccessconfig.plist"},
    {"/Library/Application Support/Quarix/webprotectionconfig.plist",
     "/etc/opt/quarix/webprotectionconfig.plist"},
    {"/Library/Application Support/Quarix/updateconfig.plist", "/etc/opt/quarix/updateconfig.plist"},
    {"/Library/Preferences", "/var/opt/quarix/preferences"},
    // The backup software's own preferences are read where it keeps them.
    {"/Library/Preferences/com.apple.TimeMachine.plist", "/Library/Preferences/com.apple.TimeMachine.plist"},
    {"/Library/Caches", "/var/cache/quarix"},
    {"/Library/Logs", "/var/log/quarix"},
    {"/var/log/install.log", "/var/log/quarix/install.log"},
    {"/var/run", "/run/quarix"},
    {"/private/var/run", "/run/quarix"},
    // The product's own run folder is the mapped run folder itself, not a
    // second level below it.
    {"/var/run/quarix", "/run/quarix"},
    {"/Users/Shared/Infected", "/var/opt/quarix/infected"},
    {"/Applications", "/opt/quarix/applications"},
    // "/Users" itself is the home root linuxPlace() is given.
    {"/Users", ""},
}};

constexpr std::array<LayoutEntry, 2> kHomeLayout{{
    {"Library/Logs", ".local/state/quarix"},
    {"Library/Application Support/Quarix Anti-Virus", ".local/share/quarix"},
}};

// The rest of `path` after `place` ("" or "/..."), when `place` is `path`
// or one of its folders.
bool below(std::string_view path, std::string_view place, std::string_view& rest) {
  if (path.substr(0, place.size()) != place) return false;
  rest = path.substr(place.size());
  return rest.empty() || rest.front() == '/';
}

const LayoutEntry* longestMatch(std::span<const LayoutEntry> table, std::string_view path, std::string_view& rest) {
  const LayoutEntry* best = nullptr;
  for (const auto& entry : table) {
    std::string_view r;
    if ((best == nullptr || entry.place.size() > best->place.size()) && below(path, entry.place, r)) {
      best = &entry;
      rest = r;
    }
  }
  return best;
}

std::string joined(std::string_view place, std::string_view rest) {
  std::string result(place);
  result.append(rest);
  return result;
}

}  // namespace

std::span<const LayoutEntry> systemLayout() { return kSystemLayout; }
std::span<const LayoutEntry> homeLayout() { return kHomeLayout; }

std::string homePlace(std::string_view relativePath) {
  std::string_view rest;
  const LayoutEntry* entry = longestMatch(kHomeLayout, relativePath, rest);
  return entry ? joined(entry->linuxPlace, rest) : std::string(relativePath);
}

std::string linuxPlace(std::string_view absolutePath, std::string (*homeRoot)()) {
  std::string_view rest;
  const LayoutEntry* entry = longestMatch(kSystemLayout, absolutePath, rest);
  if (entry == nullptr) return std::string(absolutePath);
  if (!entry->linuxPlace.empty()) return joined(entry->linuxPlace, rest);
  // Below "/Users": a home's name, then a place below that home.
  std::string result = homeRoot();
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  if (rest.empty()) return result;
  const auto slash = rest.find('/', 1);
  if (slash == std::string_view::npos) return joined(result, rest);
  result.append(rest.substr(0, slash + 1));
  result += homePlace(rest.substr(slash + 1));
  return result;
}

}  // namespace platform
