/*
 * Reads permission rules out of manifest dictionaries, prints them in the same vocabulary and
 * supplies the built-in table. Reading goes down from file type name to path to an array of rule
 * dictionaries, and an entry of the wrong kind is dropped at its level without failing the rest.
 * The type names and attribute keys are shared by the reading and printing code, so a changed key
 * has to change on both sides.
 */
#include "installer/filemanager/PermissionRule.h"

#include <cstdint>

#include "installer/common/InstallerConstants.h"
#include "installer/common/ManifestConstants.h"

namespace installer {

const char* fileTypeName(FileType type) {
  switch (type) {
    case FileType::Directory:
      return "NSFileTypeDirectory";
    case FileType::Regular:
      return "NSFileTypeRegular";
    case FileType::SymbolicLink:
      return "NSFileTypeSymbolicLink";
    case FileType::Executable:
      return kManifestFileTypeExecutable;
  }
  return "";
}

std::string describe(const PermissionRule& rule) {
  std::string out = "{";
  // The text starts as "{", so a length of 1 means nothing has been added yet and no separator is
  // due.
  auto add = [&out](const std::string& key, const std::string& value) {
    out += (out.size() > 1 ? "; " : "") + key + " = " + value;
  };
  if (!rule.path.empty()) add(kManifestFilePath, rule.path);
  add(kManifestIsWildcardPath, rule.isWildcardPath ? "1" : "0");
  if (rule.isExecutable) add(kManifestIsExecutable, "1");
  if (rule.ownerName) add("NSFileOwnerAccountName", *rule.ownerName);
  if (rule.ownerId) add("NSFileOwnerAccountID", std::to_string(*rule.ownerId));
  if (rule.groupName) add("NSFileGroupOwnerAccountName", *rule.groupName);
  if (rule.groupId) add("NSFileGroupOwnerAccountID", std::to_string(*rule.groupId));
  // The mode prints in decimal, so 0644 shows as 420.
  if (rule.mode) add("NSFilePosixPermissions", std::to_string(*rule.mode));
  return out + "}";
}

namespace {

// Only types listed here are read from a manifest; a new enumerator must be added here as well as
// to fileTypeName.
constexpr FileType kFileTypes[] = {FileType::Directory, FileType::Regular, FileType::SymbolicLink,
                                   FileType::Executable};

std::optional<std::string> textOf(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  return v && v->asString() ? std::optional<std::string>(*v->asString()) : std::nullopt;
}

// Accepts whole ids from 0 to UINT32_MAX. The range is tested before the cast, which would
// otherwise turn 4294967296 into 0, the id of root. A negative number such as -1 counts as no id.
std::optional<uint32_t> idOf(const platform::Dictionary& d, std::string_view key) {
  const platform::Value* v = d.find(key);
  if (!v || !v->isNumber() || v->int64Value(-1) < 0 || v->uint64Value() > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v->uint64Value());
}

}  // namespace

PermissionRule permissionRuleFromDictionary(const platform::Dictionary& d) {
  PermissionRule rule;
  // A missing key leaves the field at its default: false for the two flags, unset for the optional
  // ones.
  if (const platform::Value* v = d.find(kManifestIsWildcardPath)) rule.isWildcardPath = v->boolValue();
  if (const platform::Value* v = d.find(kManifestIsExecutable)) rule.isExecutable = v->boolValue();
  rule.ownerName = textOf(d, "NSFileOwnerAccountName");
  rule.ownerId = idOf(d, "NSFileOwnerAccountID");
  rule.groupName = textOf(d, "NSFileGroupOwnerAccountName");
  rule.groupId = idOf(d, "NSFileGroupOwnerAccountID");
  // The mode passes through the same range check as the ids. A manifest holding it in decimal
  // writes 0755 as 493.
  rule.mode = idOf(d, "NSFilePosixPermissions");
  rule.path = textOf(d, kManifestFilePath).value_or("");
  return rule;
}

PermissionRules permissionRulesFromDictionary(const platform::Dictionary& table) {
  PermissionRules rules;
  for (FileType type : kFileTypes) {
    const platform::Value* byPath = table.find(fileTypeName(type));
    if (!byPath || !byPath->asDictionary()) continue;
    for (const auto& [path, list] : *byPath->asDictionary()) {
      if (!list.asArray()) continue;
      // The entry for the path is created before its rules are checked, so it can end up with an
      // empty list. Lookup treats that like a path without rules and goes on to the ancestors.
      auto& out = rules[type][path];
      for (const auto& rule : *list.asArray())
        if (rule.asDictionary()) out.push_back(permissionRuleFromDictionary(*rule.asDictionary()));
    }
  }
  return rules;
}

// Each rule here is a wildcard, so it covers what lies below its path and "/" itself gets no rule.
// The nearest ancestor wins: a regular file under "/Library/Logs" gets admin and 0640, but a
// folder there falls back to the "/" entry, wheel and 0755.
PermissionRules defaultPermissionRules() {
  auto rule = [](const char* group, uint32_t mode, bool executable = false) {
    PermissionRule r;
    r.isWildcardPath = true;
    r.isExecutable = executable;
    r.ownerName = kQMEUserRoot;
    r.groupName = group;
    r.mode = mode;
    return std::vector<PermissionRule>{r};
  };
  PermissionRules rules;
  rules[FileType::Directory] = {
      {"/", rule(kQMEGroupWheel, 0755)},
      {"/Library/Printers", rule(kQMEGroupAdmin, 0755)},
      {"/Library/Widgets", rule(kQMEGroupAdmin, 0755)},
  };
  rules[FileType::Regular] = {
      {"/", rule(kQMEGroupWheel, 0644)},
      {"/Library/Caches", rule(kQMEGroupAdmin, 0644)},
      {"/Library/Logs", rule(kQMEGroupAdmin, 0640)},
      {"/Library/Printers", rule(kQMEGroupAdmin, 0644)},
      {"/Library/Widgets", rule(kQMEGroupAdmin, 0644)},
      {"/usr/bin", rule(kQMEGroupWheel, 0755)},
      {"/usr/sbin", rule(kQMEGroupWheel, 0755)},
  };
  rules[FileType::SymbolicLink] = {{"/", rule(kQMEGroupWheel, 0755)}};
  rules[FileType::Executable] = {{"/", rule(kQMEGroupWheel, 0755, true)}};
  return rules;
}

}  // namespace installer
