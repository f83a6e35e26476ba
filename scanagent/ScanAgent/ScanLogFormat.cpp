/*
 * Builds the text of a scan log from a scan's definition and options. The header comes back as a
 * list of entries, each itself a list of texts, in the shape the entry function takes to turn them
 * into log lines. Small lookups in front of it turn absent or wrongly typed options into "(null)"
 * or "No", so a scan without options still gets a full header. No state is kept between calls.
 */
#include "scanagent/ScanAgent/ScanLogFormat.h"

#include <cstdio>

#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatLogging.h"

namespace scanagent {

namespace {

constexpr const char* kMissing = "(null)";
constexpr const char* kIndent = "        ";

std::string shown(const std::optional<std::string>& text) { return text ? *text : kMissing; }

// Null both for a scan without options and for a key that is not there, so the helpers built on it
// need one check for the two cases.
const platform::Value* option(const foundation::ScanObject& scan, std::string_view key) {
  return scan.scanOptions() ? scan.scanOptions()->find(key) : nullptr;
}

// A value that is not a string counts as missing and is not converted.
std::optional<std::string> optionText(const foundation::ScanObject& scan, std::string_view key) {
  const platform::Value* value = option(scan, key);
  if (value && value->isString()) return value->stringValue();
  return std::nullopt;
}

std::string yesNo(bool value) { return value ? "Yes" : "No"; }

bool optionSet(const foundation::ScanObject& scan, std::string_view key) {
  const platform::Value* value = option(scan, key);
  return value && value->boolValue();
}

// What happens to an infected file: after a failed clean-up when cleaning
// up is the action.
std::optional<std::string> actionText(const foundation::ScanObject& scan) {
  // An empty optional equals none of the actions, so a missing action falls through to the end.
  // With clean-up as the action and move as the fallback, the second lookup replaces the first and
  // the folder is shown; a clean-up without a fallback gives nothing.
  std::optional<std::string> action = optionText(scan, foundation::scanThreatAction);
  if (action == foundation::scanThreatActionCleanup) action = optionText(scan, foundation::scanThreatCleanupFailedAction);
  if (action == foundation::scanThreatActionLog) return "Report Only";
  if (action == foundation::scanThreatActionDelete) return "Delete";
  if (action == foundation::scanThreatActionMove)
    return "Move to folder at path \"" + shown(optionText(scan, foundation::scanThreatMoveFolder)) + "\"";
  return std::nullopt;
}

std::string ideBlock(const std::vector<std::string>& names) {
  std::string text = "Using IDE files:\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i % 8 == 0) text += kIndent;
    char name[256];
    // Right-aligned to 12 characters plus two spaces, so names up to that length line up in
    // columns 14 wide. The buffer cuts a longer text at 255 characters.
    std::snprintf(name, sizeof name, "%12s  ", names[i].c_str());
    text += name;
    // A full row ends its own line. With 11 names the break comes after the eighth, and the last
    // three are ended by the line feeds added on return.
    if (i % 8 == 7) text += "\n";
  }
  return text + "\n\n";
}

}  // namespace

std::string scanLogTime(std::time_t moment) {
  std::string text = foundation::ThreatLogging::threatTimeStamp(moment);
  // The separator at the end of the stamp is dropped, because the dated entry puts its own space
  // after the time.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string scanLogEntry(const std::vector<std::string>& texts, bool dated, const std::string& time) {
  std::string entry;
  if (!dated) {
    for (std::size_t i = 0; i < texts.size(); ++i) entry += (i ? "\n" : "") + texts[i];
    return entry + "\n";
  }
  // A time of 25 characters gives 25 spaces, and the space added before each text puts further
  // lines at column 26, right below the first text.
  const std::string indent(time.size(), ' ');
  for (std::size_t i = 0; i < texts.size(); ++i) entry += (i ? indent : time) + " " + texts[i] + "\n";
  return entry;
}

// Many texts end in a line feed of their own; the one that scanLogEntry adds then makes an empty
// line below them. The order is fixed, and the configuration lines form a single entry at the end.
std::vector<std::vector<std::string>> scanLogHeader(const foundation::ScanObject& scan,
                                                    const ScanLogVersions& versions, bool liveProtection,
                                                    int year) {
  std::vector<std::vector<std::string>> entries;
  entries.push_back({"Quarix Anti-Virus\n"
                     "Product version     : " + shown(versions.productVersion) + "\n"
                     "Engine version      : " + shown(versions.engineVersion) + "\n"
                     "Threat data version : " + shown(versions.dataVersion) + "\n"
                     "Copyright \u00a9 " + std::to_string(year) + " Quarix. All rights reserved.\n\n"});
  entries.push_back({ideBlock(versions.ideFiles)});

  entries.push_back({"Scan items:\n"});
  for (const auto& item : scan.scanItems()) entries.push_back({kIndent + std::string("Path: ") + shown(item->path())});
  entries.push_back({"\n\n"});
  if (!scan.scanExclusions().empty()) {
    entries.push_back({"Scan Exclusions:\n"});
    for (const auto& item : scan.scanExclusions())
      entries.push_back({kIndent + std::string("Path: ") + shown(item->path())});
    entries.push_back({"\n"});
  }

  entries.push_back({"Configuration:\n"});
  const std::string indent = kIndent;
  entries.push_back({
      indent + "Scan inside archives and compressed files: " + yesNo(optionSet(scan, foundation::scanOptionArchives)),
      indent + "Automatically clean up threats : " +
          yesNo(optionText(scan, foundation::scanThreatAction) != foundation::scanThreatActionLog),
      indent + "Scan for adware and potentially unwanted applications (PUA): " +
          yesNo(optionSet(scan, foundation::scanOptionPUA)),
      indent + "Automatically clean up adware and potentially unwanted applications (PUA): " +
          yesNo(optionSet(scan, foundation::scanOptionRemovePUA)),
      indent + "Action on infected files: " + shown(actionText(scan)),
      indent + "Live Protection enabled: " + yesNo(liveProtection),
  });
  return entries;
}

std::string stringFromTimeInterval(double seconds) {
  // 3725.9 becomes 3725 and so "01:02:05"; 90000 gives "25:00:00", as the hours are not reduced to
  // days.
  const long whole = static_cast<long>(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", whole / 3600, (whole / 60) % 60, whole % 60);
  return text;
}

std::string scanFolderName(const std::string& scanName) {
  std::string name = scanName;
  for (char& c : name)
    if (c == '/') c = ':';
  // Runs after the slashes are gone, when only a name of nothing but dots could still mean the
  // folder itself or its parent. An empty name also has no other character, hence the separate
  // check that leaves it empty.
  if (!name.empty() && name.find_first_not_of('.') == std::string::npos) name.insert(0, "_");
  return name;
}

}  // namespace scanagent
