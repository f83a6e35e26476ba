/*
 * Tells whether a fresh download differs from the cached copy, going from the cheap test to the
 * costly one: first each manifest's own check, then checksum and size, and the full directory
 * comparison only when the manifests agree.
 */
#include "updated/vendor/SoftwareUpdater.h"

#include "platform/core/SystemPath.h"
#include "updated/mirror/Catalogue.h"
#include "updated/vendor/ContentsEqual.h"

namespace refresh::vendor {

std::string SoftwareUpdater::cacheDirectory() const {
  return m_cacheDirectory.empty() ? platform::systemPath(kDefaultCacheDirectory) : m_cacheDirectory;
}

std::string SoftwareUpdater::downloadDirectory() const {
  return m_downloadDirectory.empty() ? platform::systemPath(kDefaultDownloadDirectory) : m_downloadDirectory;
}

bool SoftwareUpdater::requiresUpdate() const {
  const auto cached = mirror::verifyFile(cacheDirectory() + "/manifest.dat", false);
  // A cached manifest that fails its check already means an update, so the download is not
  // examined.
  if (cached.cause) return true;
  const auto downloaded = mirror::verifyFile(downloadDirectory() + "/manifest.dat", false);
  if (downloaded.cause || downloaded.checksum != cached.checksum || downloaded.size != cached.size) return true;
  return !contentsEqualAtPath(cacheDirectory(), downloadDirectory());
}

}  // namespace refresh::vendor
