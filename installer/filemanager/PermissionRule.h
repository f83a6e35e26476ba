#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// The built-in table: everything owned by root, group wheel or admin.
PermissionRules defaultPermissionRules();

}  // namespace installer
