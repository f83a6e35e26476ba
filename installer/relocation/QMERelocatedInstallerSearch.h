#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "foundation/extensions/Error.h"
#include "installer/relocation/CreationDate.h"
#include "installer/usermanager/QMEInstallerUserManager.h"

// Finds the copy of the installer in the home folder of the user who runs
// it, when it runs from a randomised read-only copy the system made of it.
// The home folders lie in platform::userHomeRoot() below the system root.
// Used from one thread at a time.
class QMERelocatedInstallerSearch {
 public:
  // Texts that mark a relocated copy's location.
  static constexpr const char* kRelocatedPrefixes[] = {"/var/folders/", "/private/var/folders/"};
  static bool isRelocated(const std::string& bundlePath);

  QMERelocatedInstallerSearch(QMEInstallerUserManager& users, uid_t user,
                              installer::CreationDateReader creationDate = installer::creationDate);
  // The running user's manager and real uid, the file system's dates.
  QMERelocatedInstallerSearch();

  // The copy in the user's home folder, or nothing. The error comes from the
  // user lookup or from listing the home folders.
  std::optional<std::string> findRelocatedApplication(const std::string& reference, foundation::Error* error);
  // The first matching bundle found breadth first below the folder, down to
  // `depth` folder levels.
  std::optional<std::string> searchForBundle(const std::string& reference, const std::string& folder,
                                             unsigned depth);
  // YES when the candidate is a folder ending in ".app" with the reference's
  // bundle identifier and the same creation date.
  bool compareApplicationAt(const std::string& candidate, const std::string& reference);

 private:
  QMEInstallerUserManager& users_;
  uid_t user_;
  installer::CreationDateReader creationDate_;
};
