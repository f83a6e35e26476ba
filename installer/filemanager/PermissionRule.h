#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"

// Which owner, group and mode an installed item gets: rules by file type and
// by the item's system path ("/Library/Logs"), as the deployer's manifests
// give them.
namespace installer {

enum class FileType { Directory, Regular, SymbolicLink, Executable };

// The manifest name of a type ("FileTypeExecutable" for executables).
const char* fileTypeName(FileType type);

struct PermissionRule {
  bool isWildcardPath = false;  // applies below its path, not to the path itself
  bool isExecutable = false;
  std::optional<std::string> ownerName;
  std::optional<uint32_t> ownerId;
  std::optional<std::string> groupName;
  std::optional<uint32_t> groupId;
  std::optional<uint32_t> mode;
  std::string path;  // the item's path, for error texts only

  bool operator==(const PermissionRule&) const = default;
};

// One line, as a manifest dictionary would print.
std::string describe(const PermissionRule& rule);

// File type -> (system path -> rules, in order).
using PermissionRules = std::map<FileType, std::map<std::string, std::vector<PermissionRule>>>;

// A table as a manifest holds it: file type name ("NSFileTypeDirectory",
// "NSFileTypeRegular", "NSFileTypeSymbolicLink", "FileTypeExecutable") ->
// path -> array of rule dictionaries with the keys of `describe`. Unknown
// types, and entries of the wrong kind, are left out.
PermissionRule permissionRuleFromDictionary(const platform::Dictionary& rule);
PermissionRules permissionRulesFromDictionary(const platform::Dictionary& table);

// The built-in table: everything owned by root, group wheel or admin.
PermissionRules defaultPermissionRules();

}  // namespace installer
