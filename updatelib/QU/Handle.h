#pragma once

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "updatelib/QU/Distribute.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/RepositoryFiles.h"
#include "updatelib/QU/UpdateSource.h"

class retry_clock;

namespace QU {

class Impersonator;
class Index;
class Metadata;
class PHandle;

// The session behind the flat interface: what the caller configured, the
// metadata read last, the product handles, and the outcome and log of the
// last calls. A session is driven from one thread at a time; only cancel()
// and cancelRequested() may be called from any thread while it lives.
class Handle {
 public:
  Handle();
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Metadata reads: 0, or the result its failure maps to (error details and
  // an outcome entry set as the mapping says). Each attempt replaces the
  // metadata; a successful one matches every product handle again.
  int readRemoteMetadata();
  int readLocalMetadata();
  // Drops the metadata; every product handle loses its warehouse.
  void freeMetadata();

  // Answers of the current metadata; without metadata nothing, last error 2.
  std::optional<std::string> queryWarehouseMetadata(const std::string& key, int index);
  std::optional<std::string> queryProductMetadata(const PHandle& product, const std::string& key, int index);
  // The next release as a product handle of this session; null when none is
  // left (last error 0), on a failure (15) or without metadata (2, the
  // error details kept).
  PHandle* getProductRelease();
  // Appends the handle, matched first when it names a wanted product and
  // metadata is present.
  PHandle* addProduct(std::shared_ptr<PHandle> product);
  // False when the handle is none of this session's.
  bool removeProduct(const PHandle* product);
  const std::list<std::shared_ptr<PHandle>>& products() const { return products_; }

  // Texts handed out through the interface: a copy owned by the session
  // until freeString (0) or the session's end. A pointer the session did not
  // hand out gives 2 and is left alone.
  char* createString(const std::string& text);
  int freeString(const char* text);
  std::size_t issuedStrings() const { return issued_.size(); }
  // The oldest log entry, removed from the queue.
  std::optional<std::string> popLogEntry();

  // A synchronise or distribute runs while one of these lives; its end
  // clears the busy and the cancel flag together.
  class BusyRun {
   public:
    explicit BusyRun(Handle& session) : session_(session) { session_.busy_.store(true); }
    ~BusyRun() {
      session_.busy_.store(false);
      session_.cancel_.store(false);
    }
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;

   private:
    Handle& session_;
  };
  // Any thread: asks a running transfer to stop; nothing while none runs.
  void cancel() {
    if (busy_.load()) cancel_.store(true);
  }
  bool cancelRequested() const { return cancel_.load(); }
  bool busy() const { return busy_.load(); }
  // Certificate directory and the "quarix:<n>" aliases of the vendor
  // locations, rebuilt at every metadata read.
  void initialiseRetailer();

  // "catalogue/cf." + the local name.
  std::wstring localCFName() const;
  // The raw customer data of the current metadata.
  std::string customerData() const;

  static void addRedirect(const std::string& pattern, const std::string& substitution);
  static void resetRedirect();

  // Log entries "[E<n>] text" and "[I<n>] text", queued whatever the level;
  // callers test the level where an entry depends on it.
  void internalLogError(int number, const std::string& text);
  void internalLogAction(int number, const std::string& text);
  const std::list<std::string>& logQueue() const { return logQueue_; }
  void clearLog() { logQueue_.clear(); }

  int loggingLevel() const { return loggingLevel_; }
  void setLoggingLevel(int level) { loggingLevel_ = level; }
  int lastError() const { return lastError_; }
  void setLastError(int error) { lastError_ = error; }
  const std::string& errorDetails() const { return errorDetails_; }
  void setErrorDetails(const std::string& details) { errorDetails_ = details; }

  const std::string& certificatePath() const { return certificatePath_; }
  void setCertificatePath(const std::string& path) { certificatePath_ = path; }
  const std::string& localRepository() const { return localRepository_; }
  void setLocalRepository(const std::string& path) { localRepository_ = path; }
  const std::string& userAgent() const { return userAgent_; }
  void setUserAgent(const std::string& agent) { userAgent_ = agent; }
  const std::string& localName() const { return localName_; }
  void setLocalName(const std::string& name) { localName_ = name; }
  const std::string& remoteName() const { return remoteName_; }
  void setRemoteName(const std::string& name) { remoteName_ = name; }
  const std::string& language() const { return language_; }
  void setLanguage(const std::string& language) { language_ = language; }

  const std::vector<std::shared_ptr<UpdateSource>>& updateSources() const { return updateSources_; }
  void addUpdateSource(std::shared_ptr<UpdateSource> source) { updateSources_.push_back(std::move(source)); }
  const std::vector<std::string>& quarixLocations() const { return quarixLocations_; }
  void addQuarixLocation(const std::string& location) { quarixLocations_.push_back(location); }

  const std::set<std::string>& protectedLocalFiles() const { return protectedLocalFiles_; }
  void protectLocalFile(const std::string& name) { protectedLocalFiles_.insert(name); }
  // 0 for an empty user name; 5 when no impersonator can be made for one.
  int setImpersonationAccount(const std::string& userName, const std::string& password);
  const std::shared_ptr<Impersonator>& impersonator() const { return impersonator_; }
  // Cache folders by text, each with its index once indexed.
  std::map<std::string, std::shared_ptr<Index>>& caches() { return caches_; }
  void addCache(const std::string& directory) { caches_.try_emplace(directory); }

  void setRemoteFileCallback(QU_RemoteFileCallback callback, void* user, const std::string& text) {
    remoteFileCallback_ = callback;
    remoteFileUser_ = user;
    remoteFileText_ = text;
  }
  QU_ProgressCallback progressCallback() const { return progressCallback_; }
  void* progressUser() const { return progressUser_; }
  void setProgressCallback(QU_ProgressCallback callback, void* user) {
    progressCallback_ = callback;
    progressUser_ = user;
  }

  const std::shared_ptr<Metadata>& metadata() const { return metadata_; }

  // The distribution file list read last (QU_readDistributionFileData).
  FileStatusMap& distributionFileData() { return distributionFileData_; }

  // The commit's file operations over the local repository (tests wrap them).
  std::unique_ptr<RepositoryFiles> repositoryFiles(
      const bramble::shared_ptr<bramble::mutable_package_source>& local) const {
    return repositoryFilesMaker_ ? repositoryFilesMaker_(local) : std::make_unique<SourceFiles>(local);
  }
  void setRepositoryFilesMaker(RepositoryFilesMaker maker) { repositoryFilesMaker_ = std::move(maker); }

  // The time and the pauses of the reads' retries (tests hold a fake clock).
  retry_clock& retryClock() const { return *clock_; }
  void setRetryClock(retry_clock& clock) { clock_ = &clock; }

 private:
  // Product handles never point into metadata that is replaced or dropped.
  void replaceMetadata(std::shared_ptr<Metadata> metadata);

  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
  std::map<const char*, std::unique_ptr<char[]>, std::less<>> issued_;
  std::list<std::shared_ptr<PHandle>> products_;
  int lastError_ = 0;
  std::string errorDetails_;
  int loggingLevel_ = 0;
  std::list<std::string> logQueue_;
  std::string language_;
  std::string certificatePath_;
  std::string localRepository_;
  std::set<std::string> protectedLocalFiles_;
  std::string userAgent_;
  std::string impersonationUserName_;
  std::string impersonationPassword_;
  std::shared_ptr<Impersonator> impersonator_;
  std::string localName_ = "qdds.local.xml";
  std::string remoteName_ = "qdds.local.xml";
  std::vector<std::shared_ptr<UpdateSource>> updateSources_;
  std::vector<std::string> quarixLocations_;
  std::map<std::string, std::shared_ptr<Index>> caches_;
  std::shared_ptr<Metadata> metadata_;
  FileStatusMap distributionFileData_;
  QU_RemoteFileCallback remoteFileCallback_ = nullptr;
  void* remoteFileUser_ = nullptr;
  std::string remoteFileText_;
  QU_ProgressCallback progressCallback_ = nullptr;
  void* progressUser_ = nullptr;
  RepositoryFilesMaker repositoryFilesMaker_;
  retry_clock* clock_;
};

}  // namespace QU
