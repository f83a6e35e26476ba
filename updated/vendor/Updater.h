#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/value/Value.h"
#include "updated/vendor/FlatInterface.h"

// One vendor update through the update library's flat functions, in their
// fixed order: configure a session from the configuration dictionary, read
// the remote metadata, keep the one product release of the installed line,
// base version and release tag, synchronise it and distribute it. Plain
// logic over `FlatInterface`; used by one thread at a time (the library
// thread while a job runs).
namespace refresh::vendor {

// Keys of the configuration dictionary.
inline constexpr const char* kConfigRepository = "repository";
inline constexpr const char* kConfigRepository2 = "repository2";
inline constexpr const char* kConfigRepositoryName = "repositoryName";
inline constexpr const char* kConfigLocalRepository = "localRepository";
inline constexpr const char* kConfigCacheDirectory = "cacheDirectory";
inline constexpr const char* kConfigDistributionDirectory = "distributionDirectory";
inline constexpr const char* kConfigCertificateDirectory = "certificateDirectory";
inline constexpr const char* kConfigProductIDs = "productIDs";
inline constexpr const char* kConfigLocalVersion = "localVersion";
inline constexpr const char* kConfigReleaseTag = "releaseTag";
inline constexpr const char* kConfigCredentials = "credentials";
inline constexpr const char* kConfigProxy = "proxy";
inline constexpr const char* kCredentialsUserName = "username";
inline constexpr const char* kCredentialsPassword = "password";
inline constexpr const char* kProxyUserName = "HTTPUser";
inline constexpr const char* kProxyPassword = "HTTPPassword";

inline constexpr const char* kReleaseRecommended = "RECOMMENDED";

class Updater {
 public:
  enum productWantToKeep_t { kPassOver = 0, kKeep = 1 };
  // Asked with (Line, VersionId, base version, tag) of a release's tag entry.
  using Selection = std::function<productWantToKeep_t(const std::string& line, const std::string& version,
                                                      const std::string& baseVersion, const std::string& tag)>;

  Updater(const platform::Dictionary& configuration, FlatInterface& library = libraryInterface());
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // A configured session, or null (the failure is logged and in the details).
  void* configSession();
  void* getSession();
  // True only when the whole download and distribution succeeded.
  bool downloadUpdate();
  std::optional<std::string> getAllRemoteVersions();
  void closeSession();

  void setProgressCallback(QU_ProgressCallback callback) { progressCallback_ = callback; }
  void setProgressUser(void* user) { progressUser_ = user; }
  const std::string& getErrorDetails() const { return errorDetails_; }
  void* getQavmacProduct() const { return product_; }
  void setQavmacProduct(void* product);

  const std::string& releaseTag() const { return releaseTag_; }

  // The text before the first "." (the whole text without one).
  static std::string parseMajorVersion(const std::string& version);

 private:
  void* iterateReleaseProducts(void* session, const Selection& selection);
  std::string queryProductMetaDataFromSession(void* product, const char* key, int index);
  std::string getErrorDetailsFromSession(void* session);
  // Logs the library's entries; answers its error entries, one a line.
  std::string printQULLogEntry(void* session);
  void appendErrorDetails(const std::string& line);
  // Logs "[Updater.<method>]: <what>" at error level and keeps <details> in
  // the error details.
  void* configurationFailed(const char* logged, const char* details);
  bool commonFailure(const std::string& details, const char* format);
  // Drains the library log after a call; for a failed one, first takes the
  // session's error details.
  std::optional<std::string> afterCall(void* session, bool failed);

  FlatInterface& library_;
  platform::Dictionary configuration_;
  std::string repository_;
  std::string repository2_;
  std::string repositoryName_;
  std::string cacheDirectory_;
  std::string distributionDirectory_;
  std::string localRepository_;
  std::string certificateDirectory_;
  std::string localVersion_;
  std::string productIDs_;
  std::string releaseTag_;
  std::string errorDetails_;
  platform::Dictionary credentials_;
  // Borrowed by the session for its whole life.
  platform::Dictionary proxy_;
  void* progressUser_ = nullptr;
  QU_ProgressCallback progressCallback_ = nullptr;
  void* session_ = nullptr;
  bool initialised_ = false;
  void* product_ = nullptr;
};

}  // namespace refresh::vendor
