#include "installer/filemanager/PermissionRule.h"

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
  if (rule.mode) add("NSFilePosixPermissions", std::to_string(*rule.mode));
  return out + "}";
}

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
