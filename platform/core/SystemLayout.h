#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

// Where the places the system names (macOS places: "/Library/Logs",
// "/Users/<name>"...) lie on this machine, so an installation on "/" puts its
// files where a Linux administrator, a backup rule or a security profile
// expects them. systemPath() applies it before prefixing the root; the
// installer's payload takes its destinations from it.
struct LayoutEntry {
  std::string_view place;       // as the system names it
  std::string_view linuxPlace;  // where it lies here; equal to `place` for another product's file
};

// The fixed places. An entry covers its place and everything below it; the
// longest matching entry wins, so a single file can leave its folder's place.
std::span<const LayoutEntry> systemLayout();
// The places below a home, relative to the home.
std::span<const LayoutEntry> homeLayout();

// The place of an absolute path on this machine, before any root is
// prefixed. "/Users" becomes what `homeRoot` answers (asked only for such a
// path; systemPath() passes userHomeRoot()), and below "/Users/<name>" the
// home's own places apply. Every path the tables do not name is unchanged.
// Depends on nothing else, so code that links none of the platform layer
// (the scanning engine) finds its places from the same table.
std::string linuxPlace(std::string_view absolutePath, std::string (*homeRoot)());

// A place below a home ("Library/Logs/x") relative to the home on this
// machine (".local/state/quarix/x"); anything else unchanged. For homes from
// the password database: `home + "/" + homePlace(...)`.
std::string homePlace(std::string_view relativePath);

}  // namespace platform
