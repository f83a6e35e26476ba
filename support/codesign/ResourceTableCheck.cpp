/*
 * Checks the files of a bundle against the "files2" table of its CodeResources plist. The table is
 * loaded into remaining_, the walk over Contents erases each entry that has passed, and whatever
 * is left stands for something no longer on disk, so the steps of run() must keep their order. The
 * first mismatch in the walk ends the check with false.
 */
#include "support/codesign/ResourceTableCheck.h"

#include "foundation/logger/Logger.h"
#include "platform/codesign/OpenSsl.h"
#include "platform/plist/Plist.h"
#include "support/codesign/QMESigningValidator.h"

namespace support {

namespace fs = std::filesystem;

namespace {

// A digest as the platform describes data in log lines ("<0a0b0c0d 0e>").
std::string describe(const std::vector<uint8_t>& digest) { return platform::Value(digest).description(); }

// Gives nullopt for a file that cannot be read, which keeps it apart from an empty file, which has
// a digest.
std::optional<std::vector<uint8_t>> sha1OfFile(const fs::path& path) {
  auto bytes = platform::codesign::readFile(path.string());
  if (!bytes) return std::nullopt;
  return QMESigningValidator::generateSHA1(*bytes);
}

}  // namespace

// contents_ is built from the member because the parameter has been moved from by then; this
// relies on bundlePath_ being declared first. The log is held by reference and must outlive the
// object.
ResourceTableCheck::ResourceTableCheck(std::string bundlePath, SigningLog& log,
                                       NestedCodeCheck nestedCodeIsValid)
    : bundlePath_(std::move(bundlePath)),
      contents_(fs::path(bundlePath_) / "Contents"),
      log_(log),
      nestedCodeIsValid_(std::move(nestedCodeIsValid)) {}

bool ResourceTableCheck::run() {
  if (const auto verdict = readTable()) return *verdict == Verdict::pass;
  collectExemptions();
  // After a walk that stopped early, entries not yet visited would be reported as missing, hence
  // the short circuit.
  return walkBundle() && nothingMissing();
}

std::optional<ResourceTableCheck::Verdict> ResourceTableCheck::readTable() {
  const fs::path tablePath = contents_ / "_CodeSignature" / "CodeResources";
  std::error_code ec;
  if (!fs::exists(tablePath, ec)) {
    log_.diagnosticsFormat("Missing signature resources file at %s", tablePath.c_str());
    return Verdict::fail;
  }
  auto table = platform::plist::read(tablePath);
  if (!table || !table->isDictionary()) {
    log_.diagnosticsFormat("Can not read signature at %s", tablePath.c_str());
    return Verdict::fail;
  }
  const platform::Value* files2 = table->find("files2");
  if (files2 == nullptr || !files2->isDictionary()) {
    log_.diagnosticsFormat("Signature is version 1 for path %s", bundlePath_.c_str());
    return Verdict::pass;
  }
  remaining_ = files2->dictionaryValue();
  return std::nullopt;
}

void ResourceTableCheck::collectExemptions() {
  // Paths are relative to Contents with forward slashes, the form walkBundle() looks up;
  // CFBundleExecutable "Tool" adds "MacOS/Tool".
  exempt_ = {"PkgInfo", "Info.plist"};
  if (auto info = platform::plist::read(contents_ / "Info.plist")) {
    if (const platform::Value* executable = info->find("CFBundleExecutable");
        executable && executable->isString())
      exempt_.insert("MacOS/" + *executable->asString());
  }
}

bool ResourceTableCheck::walkBundle() {
  std::error_code ec;
  fs::recursive_directory_iterator it(contents_, ec), end;
  if (ec) return attributesFailed(contents_.string(), ec);
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string relative = it->path().lexically_relative(contents_).generic_string();
    if (exempt_.count(relative) != 0 || relative.rfind("_CodeSignature", 0) == 0) continue;
    std::error_code statError;
    // Looks at the link itself, so a symbolic link to a folder is not treated as a folder.
    const fs::file_status status = it->symlink_status(statError);
    if (statError) return attributesFailed(it->path().lexically_normal().string(), statError);
    const bool folder = fs::is_directory(status);
    const platform::Value* entry = remaining_.find(relative);
    if (entry == nullptr) {
      // A folder needs no entry of its own; the files in it are met later in the walk.
      if (folder) continue;
      log_.diagnosticsFormat("File %s added to bundle %s", relative.c_str(), bundlePath_.c_str());
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "File %s added to bundle %s", relative.c_str(),
                 bundlePath_.c_str());
      return false;
    }
    if (!checkEntry(it, relative, *entry, folder)) return false;
    // Must come after checkEntry(), because entry points into remaining_.
    remaining_.erase(relative);
  }
  // A failed increment leaves the iterator at the end, so without this test a walk cut short would
  // pass as complete.
  if (ec) return attributesFailed(contents_.string(), ec);
  return true;
}

// An entry is either a bare digest or a dictionary of rules. The walk's own iterator comes in by
// reference so that nested code can stop the descent.
bool ResourceTableCheck::checkEntry(fs::recursive_directory_iterator& at, const std::string& relative,
                                    const platform::Value& entry, bool folder) {
  const std::string full = at->path().lexically_normal().string();
  if (const platform::Data* digest = entry.asData()) {
    if (folder) return unexpected(full);
    return hashMatches(at->path(), relative, *digest);
  }
  const platform::Dictionary* rules = entry.asDictionary();
  if (rules == nullptr) return unexpected(full);
  const platform::Value* hash = rules->find("hash");
  const platform::Data* expected = hash ? hash->asData() : nullptr;
  // Tested before "optional", so an entry with both keys is nested code. If its folder were
  // entered, each file inside would need an entry in this table too.
  if (rules->contains("requirement")) {
    // Nested code with its own signature: checked as a whole, not walked.
    if (folder) at.disable_recursion_pending();
    return nestedCodeIsValid_(full);
  }
  if (rules->contains("optional")) {
    // Checked when it is there and readable; a missing hash cannot match.
    if (folder || !platform::codesign::readFile(full)) return true;
    if (expected == nullptr) return unexpected(full);
    return hashMatches(at->path(), relative, *expected);
  }
  // Neither optional nor nested: the file must be there with the recorded hash.
  if (folder || expected == nullptr) return unexpected(full);
  return hashMatches(at->path(), relative, *expected);
}

bool ResourceTableCheck::nothingMissing() {
  // Optional entries may be missing; any other entry left over is a removed file.
  platform::Dictionary missing;
  // A bare digest has no rules and counts as missing. "optional" together with "requirement"
  // counts as missing too, in line with the order of tests in checkEntry().
  for (const auto& [key, value] : remaining_) {
    const platform::Dictionary* rules = value.asDictionary();
    if (rules != nullptr && rules->contains("optional") && !rules->contains("requirement")) continue;
    missing.set(key, value);
  }
  if (missing.empty()) return true;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "Files missing from bundle %s\n%s", bundlePath_.c_str(),
             platform::Value(missing).description().c_str());
  return false;
}

bool ResourceTableCheck::hashMatches(const fs::path& file, const std::string& relative,
                                     const platform::Data& expected) {
  auto found = sha1OfFile(file);
  // An unreadable file fails like a changed one and is logged with "(null)" as its digest.
  if (found && *found == expected) return true;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "File %s changed in bundle %s\n\texpected:%s, found:%s",
             relative.c_str(), bundlePath_.c_str(), describe(expected).c_str(),
             found ? describe(*found).c_str() : "(null)");
  return false;
}

// For entries whose form does not fit the item on disk, such as a digest for a folder. The result
// is false so callers can log and fail in one statement.
bool ResourceTableCheck::unexpected(const std::string& full) {
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unexpected resorce entry for %s", full.c_str());
  return false;
}

bool ResourceTableCheck::attributesFailed(const std::string& path, const std::error_code& error) {
  log_.diagnosticsFormat("Unable to acquire attributes of %s. %s", path.c_str(), error.message().c_str());
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to aquire attributes of %s. %s", path.c_str(),
             error.message().c_str());
  return false;
}

}  // namespace support
