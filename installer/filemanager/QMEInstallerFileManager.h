#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/extensions/Error.h"
#include "installer/filemanager/DirectoryWalk.h"
#include "installer/filemanager/PermissionRule.h"
#include "installer/usermanager/QMEInstallerUserManager.h"

// Gives installed items their owner, group and mode by rule, creates folders
// and links that way, and walks folder trees. Rules are looked up by the
// item's system path ("/Library/Logs/x"); the item itself is made at
// platform::systemPath() of it. Run by anyone but root (a sandbox root),
// ownership is left alone (one log line) and modes still apply.
// An object is used from one thread at a time; the walks may run anywhere.
class QMEInstallerFileManager {
 public:
  static installer::PermissionRules defaultPermissionRules() { return installer::defaultPermissionRules(); }

  static std::optional<std::string> userNameFromFileInfo(const installer::PermissionRule& rule,
                                                         foundation::Error* error);
  static std::optional<std::string> groupNameFromFileInfo(const installer::PermissionRule& rule,
                                                          foundation::Error* error);
  // The rule with numeric owner and group ids and the mode, names resolved
  // through the user manager's tables.
  static std::optional<installer::PermissionRule> ensureOwnerIdsAndPermissionsSpecified(
      const installer::PermissionRule& rule, foundation::Error* error,
      QMEInstallerUserManager& users = QMEInstallerUserManager::defaultManager());

  static bool walkDirectory(const std::string& root, const std::string& currentPath,
                            const std::optional<std::string>& excludedPath, const installer::ItemVisitor& visitor);
  static bool walkDirectory(const std::string& root, const std::string& currentPath,
                            const std::optional<std::vector<std::string>>& excludedPaths,
                            const installer::ItemVisitor& visitor);
  static bool breadthFirstSearchOfDirectory(const std::string& start, const installer::FolderFilter& filter,
                                            const installer::ItemVisitor& visitor);

  QMEInstallerFileManager() : QMEInstallerFileManager(std::nullopt) {}
  // The table, or the built-in one; names resolve through `users`, or the
  // shared user manager.
  explicit QMEInstallerFileManager(std::optional<installer::PermissionRules> rules,
                                   QMEInstallerUserManager* users = nullptr);

  const installer::PermissionRules& permissionRules() const { return rules_; }
  std::optional<installer::PermissionRule> permissionsOfItemAtPath(const std::string& path,
                                                                   installer::FileType type) const;

  // Every missing folder of the absolute path, shallowest first, each made
  // 0700, then given its owner and group, then its mode.
  bool createDirectoryWithIntermediatesAtPath(const std::string& path, foundation::Error* error);
  bool createSymbolicLinkAtPath(const std::string& path, const std::string& destination,
                                const installer::PermissionRule& permissions, bool replaceExisting,
                                foundation::Error* error);

 private:
  installer::PermissionRules rules_;
  QMEInstallerUserManager* users_;
};
