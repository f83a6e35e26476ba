/*
 * Checks a downloaded package in two passes and answers with the first fault as a log line, or
 * with nothing. packageFault opens the manifest against the installed root certificate and
 * revocation list, then verifies the listed files on disk and gathers their paths in normal form.
 * Once that list is complete, unlistedFile walks the covered paths for files outside it.
 * fr_verify_package logs the fault and reduces the answer to a bool.
 */
#include "updated/verifier/PackageVerifier.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <sstream>

#include "foundation/logger/Logger.h"
#include "updated/verifier/VerificationTool.h"
#include "updated/verifier/VerifyExceptions.h"

namespace refresh::verifier {
namespace {

namespace fs = std::filesystem;
constexpr const char* DIR_SEP = "/";

bool skippedName(const std::string& path) {
  std::string lower(path);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of non-ASCII names can have.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find("ds_store") != std::string::npos;
}

// Normal relative form, so that "a//b" and "./a/b" name one file.
std::string normalPath(const std::string& path) { return fs::path(path).lexically_normal().generic_string(); }

// The first file below the covered paths that the manifest does not list.
std::optional<std::string> unlistedFile(const fs::path& download, const std::vector<std::string>& covered,
                                        const std::set<std::string>& listed) {
  const auto check = [&](const fs::path& file) -> std::optional<std::string> {
    // Gives the same form as the listed paths: with the download directory /d/CID, the file
    // /d/CID/Contents/a becomes Contents/a.
    const std::string relative = fs::path(file).lexically_relative(download).generic_string();
    if (skippedName(relative) || listed.count(relative) != 0) return std::nullopt;
    return relative;
  };
  for (const std::string& root : covered) {
    const fs::path start = download / root;
    std::error_code error;
    // Does not follow links, so a covered path that is itself a link is checked under its own
    // name.
    const fs::file_status status = fs::symlink_status(start, error);
    if (error || !fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      if (auto unlisted = check(start)) return unlisted;
      continue;
    }
    fs::recursive_directory_iterator walk(start, fs::directory_options::none, error);
    // A folder that cannot be walked cannot be proven.
    if (error) return fs::path(root).generic_string();
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
      if (error) return walk->path().lexically_relative(download).generic_string();
      // Real folders are passed over, so an empty one is no fault. A link to a folder is not
      // walked into; it must be listed like a file.
      if (walk->is_directory(error) && !walk->is_symlink(error)) continue;
      if (auto unlisted = check(walk->path())) return unlisted;
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop as if the
    // walk were complete, so the error has to be looked at here.
    if (error) return fs::path(root).generic_string();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> packageFault(const std::string& downloadDirectory, const std::string& installDirectory,
                                        const std::vector<std::string>& covered) {
  const std::string manifest = downloadDirectory + DIR_SEP + MANIFEST_FILE;
  const std::string root = installDirectory + DIR_SEP + ROOTCA_CERT_FILE;
  const std::string crl = installDirectory + DIR_SEP + CRL_FILE;
  try {
    VerificationTool::verify verified;
    verified.open(manifest, root, crl);
    const std::string prefix = downloadDirectory + DIR_SEP;
    std::set<std::string> listed;
    for (auto entry = verified.files_begin(); entry != verified.files_end(); ++entry) {
      // snprintf cuts a longer line to 2047 characters and its terminator.
      char line[2048];
      switch (entry->verify_file(prefix)) {
        case 0:
          break;
        case 1:
          std::snprintf(line, sizeof line, "fr_verify_package: invalid file: %s, expected size: %lu, expected checksum: %s",
                        entry->path.c_str(), static_cast<unsigned long>(entry->size), entry->checksum.c_str());
          return std::string(line);
        default:
          if (!skippedName(entry->path)) return "fr_verify_package: missing file: " + entry->path;
      }
      // Reached by files that verified and by missing ones whose name is skipped; the other cases
      // have already returned.
      listed.insert(normalPath(entry->path));
    }
    if (auto unlisted = unlistedFile(fs::path(downloadDirectory), covered, listed))
      return "fr_verify_package: unlisted file: " + *unlisted;
    return std::nullopt;
  } catch (const verify_exceptions::ve_base& error) {
    std::ostringstream text;
    text << error;
    return "fr_verify_package: invalid manifest: " + text.str();
  } catch (...) {
    return std::string("fr_verify_package: failed");
  }
}

bool fr_verify_package(const std::string& downloadDirectory, const std::string& installDirectory,
                       const std::vector<std::string>& covered) {
  const auto fault = packageFault(downloadDirectory, installDirectory, covered);
  // Passed as an argument, not as the format, since the text holds file names in which a percent
  // sign would be read as a directive.
  if (fault) QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", fault->c_str());
  return !fault;
}

}  // namespace refresh::verifier
