/*
 * Matches the entries of the home root against the names one uid has, then looks in each matching
 * home for a bundle that equals a reference bundle in identifier and creation date. A fixed place
 * under Downloads is tried first, and the breadth first search runs only when that fails. Both
 * ways end in compareApplicationAt, so one set of rules decides what counts as a copy.
 */
#include "installer/relocation/QMERelocatedInstallerSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "installer/common/InstallerLog.h"
#include "installer/filemanager/QMEInstallerFileManager.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Users.h"

namespace {

constexpr const char kCategory[] = "install debug";
constexpr const char kDownloadsCandidate[] = "Downloads/QuarixSetup/QuarixSetup.app";
constexpr const char* kBundleSuffixes[] = {".app", ".bundle", ".framework", ".plugin"};

// The size test comes first because the unsigned subtraction would wrap for a text shorter than
// the suffix.
bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The root and the empty part left by a trailing slash are skipped, so "/home/alice/" counts 2,
// the same as "/home/alice".
size_t componentCount(const std::string& path) {
  size_t count = 0;
  for (const auto& part : std::filesystem::path(path))
    if (!part.empty() && part != "/") ++count;
  return count;
}

// The path as the system names it, without the folder the system lives in.
std::string belowSystemRoot(const std::string& path) {
  const std::string root = platform::systemRoot().string();
  // A root of "/" cuts nothing. With a root of "/tmp/r", the path "/tmp/r/home/alice" becomes
  // "/home/alice".
  if (root != "/" && path.compare(0, root.size(), root) == 0) return path.substr(root.size());
  return path;
}

// A plist that cannot be read or is no dictionary, and an identifier that is absent or no text,
// all give nothing, which compareApplicationAt treats as no match.
std::optional<std::string> bundleIdentifier(const std::string& bundle) {
  auto info = platform::plist::read(std::filesystem::path(bundle) / "Contents/Info.plist");
  if (!info || !info->asDictionary()) return std::nullopt;
  const platform::Value* id = info->asDictionary()->find("CFBundleIdentifier");
  if (!id || !id->asString()) return std::nullopt;
  return *id->asString();
}

std::string dateText(const std::optional<timespec>& date) {
  if (!date) return "(null)";
  return std::to_string(date->tv_sec) + "." + std::to_string(date->tv_nsec);
}

std::string joinNames(const std::vector<std::string>& names) {
  std::string out = "(";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out + ")";
}

}  // namespace

bool QMERelocatedInstallerSearch::isRelocated(const std::string& bundlePath) {
  // rfind with position 0 can match only at the start, so a prefix further inside the path does
  // not count.
  return std::any_of(std::begin(kRelocatedPrefixes), std::end(kRelocatedPrefixes),
                     [&](const char* prefix) { return bundlePath.rfind(prefix, 0) == 0; });
}

QMERelocatedInstallerSearch::QMERelocatedInstallerSearch(QMEInstallerUserManager& users, uid_t user,
                                                         installer::CreationDateReader creationDate)
    : users_(users), user_(user), creationDate_(std::move(creationDate)) {}

QMERelocatedInstallerSearch::QMERelocatedInstallerSearch()
    : QMERelocatedInstallerSearch(QMEInstallerUserManager::defaultManager(), ::getuid()) {}

std::optional<std::string> QMERelocatedInstallerSearch::findRelocatedApplication(const std::string& reference,
                                                                                 foundation::Error* error) {
  // A failed lookup does not return yet: it is logged and the homes are listed first, so a listing
  // failure replaces the lookup error in the caller's error.
  auto names = users_.findUserNamesForUID(user_, error);
  QUARIX_INSTALLER_LOG(kCategory, "Open Directory names for user id %d : %s", static_cast<int>(user_),
                       names ? joinNames(*names).c_str()
                             : (error && !error->localizedDescription.empty() ? error->localizedDescription.c_str()
                                                                              : "(null)"));
  const std::string homes = platform::systemPath(platform::userHomeRoot());
  std::vector<std::string> entries;
  std::error_code ec;
  // The error_code overloads report a failed open or step through ec instead of throwing, and a
  // listing that breaks off is then refused as a whole.
  for (std::filesystem::directory_iterator it(homes, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().filename().string());
  if (ec) {
    if (error) *error = foundation::fileReadError(ec.value(), homes);
    return std::nullopt;
  }
  if (!names) return std::nullopt;
  // directory_iterator promises no order. Sorting makes the result repeatable when several names
  // of the uid have a home: "alias" is tried before "alice".
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (std::find(names->begin(), names->end(), entry) == names->end()) continue;
    const std::string home = homes + "/" + entry;
    const std::string candidate = home + "/" + kDownloadsCandidate;
    QUARIX_INSTALLER_LOG(kCategory, "Checking for installer at %s", candidate.c_str());
    std::optional<std::string> found;
    // The depth of 6 limits the folders entered, so the bundle itself may lie seven levels below
    // the home.
    if (compareApplicationAt(candidate, reference)) found = candidate;
    else found = searchForBundle(reference, home, 6);
    if (found) {
      QUARIX_INSTALLER_LOG(kCategory, "Found QuarixSetup at: %s", found->c_str());
      return found;
    }
  }
  return std::nullopt;
}

std::optional<std::string> QMERelocatedInstallerSearch::searchForBundle(const std::string& reference,
                                                                        const std::string& folder, unsigned depth) {
  const size_t rootComponents = componentCount(folder);
  QUARIX_INSTALLER_LOG(kCategory, "Searching for installers under %s", folder.c_str());
  std::optional<std::string> result;
  auto enter = [&](const std::string& path) {
    // Depth counts from the start folder: below "/home/alice" (2 parts), l1 to l6 makes 8 parts,
    // and 8 - 2 = 6 is still entered, while l7 gives 7 and is not.
    if (componentCount(path) - rootComponents > depth) return false;
    // A dot in the system root's own path must not count, or plain folders that hold "Contents"
    // would be refused as bundles too.
    const std::string named = belowSystemRoot(path);
    if (named.find('.') == std::string::npos) return true;
    for (const char* suffix : kBundleSuffixes)
      if (endsWith(path, suffix)) return false;
    struct stat st {};
    // A folder with a dot in its path and an entry called "Contents" is taken for a bundle
    // whatever its suffix; a failing lstat means it may be entered.
    return ::lstat((path + "/Contents").c_str(), &st) != 0;
  };
  auto visit = [&](const std::string& path, bool isDirectory) {
    // The match leaves through the captured result, as the search call's own return value is not
    // used.
    if (isDirectory && compareApplicationAt(path, reference)) {
      result = path;
      return true;
    }
    return false;
  };
  QMEInstallerFileManager::breadthFirstSearchOfDirectory(folder, enter, visit);
  return result;
}

bool QMERelocatedInstallerSearch::compareApplicationAt(const std::string& candidate, const std::string& reference) {
  // This test logs nothing, so the many ordinary folders a search visits do not fill the log.
  if (!endsWith(std::filesystem::path(candidate).filename().string(), ".app")) return false;
  struct stat st {};
  // lstat looks at the link itself, so a link to a matching bundle fails the folder test below.
  if (::lstat(candidate.c_str(), &st) != 0) {
    QUARIX_INSTALLER_LOG(kCategory, "File missing or unable to aquire attributes of path: %s", candidate.c_str());
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    QUARIX_INSTALLER_LOG(kCategory, "Candidate path is not a directory. \n\tpath: %s\n\tAttributes: %s",
                         candidate.c_str(), S_ISLNK(st.st_mode) ? "{NSFileType = NSFileTypeSymbolicLink}"
                                                                : "{NSFileType = NSFileTypeRegular}");
    return false;
  }
  auto referenceId = bundleIdentifier(reference);
  auto candidateId = bundleIdentifier(candidate);
  // Absent identifiers are refused before the comparison; two bundles without one would otherwise
  // have nothing to tell them apart.
  if (!referenceId || !candidateId || *referenceId != *candidateId) {
    QUARIX_INSTALLER_LOG(kCategory, "Candidate path is not the same application. Reference: %s candidate: %s",
                         referenceId.value_or("(null)").c_str(), candidateId.value_or("(null)").c_str());
    return false;
  }
  auto candidateDate = creationDate_(candidate);
  auto referenceDate = creationDate_(reference);
  // Seconds and nanoseconds must both be equal, with no tolerance: 1000 s against 1001 s fails,
  // and so does a difference of one nanosecond.
  if (!candidateDate || !referenceDate || candidateDate->tv_sec != referenceDate->tv_sec ||
      candidateDate->tv_nsec != referenceDate->tv_nsec) {
    QUARIX_INSTALLER_LOG(kCategory, "Candidate path %s has creation date (%s) too far from expected date (%s).",
                         candidate.c_str(), dateText(candidateDate).c_str(), dateText(referenceDate).c_str());
    return false;
  }
  QUARIX_INSTALLER_LOG(kCategory, "Identified relocated bundle at: %s", candidate.c_str());
  return true;
}
