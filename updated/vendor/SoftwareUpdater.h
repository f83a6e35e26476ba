#pragma once

#include <string>

// After a successful vendor download: whether the freshly distributed
// installation directory differs from the one in the cache. Made for one
// comparison; any thread.
namespace refresh::vendor {

inline constexpr const char* kDefaultCacheDirectory = "/Library/Caches/com.quarix.qau/CID";
inline constexpr const char* kDefaultDownloadDirectory = "/Library/Caches/com.quarix.qau/warehouse/CID";

class SoftwareUpdater {
 public:
  // Unset directories are the defaults, through systemPath.
  bool requiresUpdate() const;

  std::string cacheDirectory() const;
  void setCacheDirectory(const std::string& directory) { m_cacheDirectory = directory; }
  std::string downloadDirectory() const;
  void setDownloadDirectory(const std::string& directory) { m_downloadDirectory = directory; }

 private:
  std::string m_cacheDirectory;
  std::string m_downloadDirectory;
};

}  // namespace refresh::vendor
