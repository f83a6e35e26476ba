/*
 * Stores authorizations as property list files and reads them back only after checking who could
 * have written them. Writing prepares the folder, sweeps out expired records and then saves the
 * new one; reading checks the folder, then the file, then the expiry. Nothing is cached: the
 * folder is checked again on each read, write and remove, so a change of owner or mode takes
 * effect at the next call.
 */
#include "platform/auth/AuthorizationRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "platform/codec/Hex.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

namespace platform::auth::record {

namespace {

// Used by both write and parse. Changing a key makes records already on disk unreadable.
constexpr const char* kHolderKey = "Holder";
constexpr const char* kRightsKey = "Rights";
constexpr const char* kExpiresKey = "Expires";
constexpr const char* kSuffix = ".plist";
// A record holds a uid, a few right names and a date.
constexpr off_t kMaxRecordSize = 64 * 1024;

// Only root may write the folder and its records; anything else means the
// records cannot be trusted.
bool ownedByRootAndClosedToOthers(const struct stat& st, mode_t forbidden) {
  // For example, a folder of mode 0755 with 077 forbidden leaves 055 and is refused, while a file
  // of mode 0644 with 022 forbidden leaves 0 and passes.
  return st.st_uid == 0 && (st.st_mode & forbidden) == 0;
}

// Uses lstat so that a symbolic link in place of the folder is seen as a link and refused,
// wherever it points.
bool folderIsSecure() {
  struct stat st {};
  if (::lstat(directory().c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && ownedByRootAndClosedToOthers(st, 077);
}

// Creates the folder 0700 where it is missing; a folder that root owns with a
// looser mode is closed. A folder owned by anyone else is refused.
bool makeSecureFolder() {
  const std::filesystem::path dir = directory();
  std::error_code ignored;
  // An error here needs no handling of its own: without the parent, the mkdir below fails.
  std::filesystem::create_directories(dir.parent_path(), ignored);
  // An existing entry passes for now, whatever it is; the lstat that follows decides whether it is
  // usable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // Type and owner come before the chmod, so that only a real folder owned by root has its mode
  // changed.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) return false;
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return folderIsSecure();
}

// Accepts 64 lower-case hex digits plus ".plist", 70 characters in all. The sweep uses it to leave
// other files alone, such as a record's name with ".copy" added.
bool isRecordName(std::string_view name) {
  const std::string_view suffix = kSuffix;
  if (name.size() != kAuthorizationExternalFormLength * 2 + suffix.size()) return false;
  if (name.substr(kAuthorizationExternalFormLength * 2) != suffix) return false;
  for (char c : name.substr(0, kAuthorizationExternalFormLength * 2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Checks the file itself before reading its content, and gives nothing for a link, an oversized
// file or a wrongly typed field. Expiry is not looked at; that is left to the callers.
std::optional<Record> parse(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || !ownedByRootAndClosedToOthers(st, 022) || st.st_size > kMaxRecordSize)
    return std::nullopt;
  const auto value = plist::read(file);
  if (!value || !value->isDictionary()) return std::nullopt;
  const Value* holder = value->find(kHolderKey);
  const Value* rights = value->find(kRightsKey);
  const Value* expires = value->find(kExpiresKey);
  if (!holder || !holder->isNumber() || !rights || !rights->isArray() || !expires || !expires->asDate())
    return std::nullopt;
  Record record;
  record.holder = static_cast<uid_t>(holder->uint64Value());
  for (const Value& right : rights->arrayValue()) {
    // One right that is not a string rejects the whole record; it is not skipped.
    if (!right.asString()) return std::nullopt;
    record.rights.push_back(*right.asString());
  }
  record.expires = *expires->asDate();
  return record;
}

// Works with error codes only, so a folder that cannot be listed just ends the sweep and does not
// stop the write that called it. Records that do not parse stay where they are.
void removeExpired(const Date& now) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!isRecordName(name)) continue;
    const auto found = parse(it->path().string());
    if (found && found->expires <= now) ::unlink(it->path().c_str());
  }
}

}  // namespace

std::string directory() { return systemPath("/var/run/quarix/auth"); }

std::string path(const AuthorizationExternalForm& form) {
  return directory() + "/" + hexEncode(form.bytes) + kSuffix;
}

// The folder must be in order before the sweep deletes anything in it. Writing a form again
// replaces its record, since the name depends on the form alone.
bool write(const AuthorizationExternalForm& form, const Record& record) {
  if (!makeSecureFolder()) return false;
  removeExpired(Date::now());
  Array rights;
  for (const auto& right : record.rights) rights.emplace_back(right);
  const Value value(Dictionary{{kHolderKey, Value(static_cast<std::uint64_t>(record.holder))},
                               {kRightsKey, Value(std::move(rights))},
                               {kExpiresKey, Value(record.expires)}});
  return plist::write(path(form), value, plist::Format::Binary, 0600);
}

std::optional<Record> read(const AuthorizationExternalForm& form) {
  if (!folderIsSecure()) return std::nullopt;
  const std::string file = path(form);
  auto found = parse(file);
  // Uses the same boundary as the sweep: a record whose expiry equals the current time is already
  // gone.
  if (found && found->expires <= Date::now()) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return found;
}

// Does nothing when the folder fails its check, and a record that is already missing is not an
// error.
void remove(const AuthorizationExternalForm& form) {
  if (folderIsSecure()) ::unlink(path(form).c_str());
}

}  // namespace platform::auth::record
