#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "updatelib/QU/UpdateSource.h"

class retry_clock;

namespace QU {

class Metadata;

// The session behind the flat interface: what the caller configured, the
// metadata read last, and the outcome and log of the last calls. A session
// is driven from one thread at a time.
class Handle {
 public:
  Handle();
  ~Handle();
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Metadata reads: 0, or the result its failure maps to (error details and
  // an outcome entry set as the mapping says).
  int readRemoteMetadata();
  int readLocalMetadata();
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

  const std::shared_ptr<Metadata>& metadata() const { return metadata_; }
  void freeMetadata() { metadata_.reset(); }

  // The time and the pauses of the reads' retries (tests hold a fake clock).
  retry_clock& retryClock() const { return *clock_; }
  void setRetryClock(retry_clock& clock) { clock_ = &clock; }

 private:
  int lastError_ = 0;
  std::string errorDetails_;
  int loggingLevel_ = 0;
  std::list<std::string> logQueue_;
  std::string language_;
  std::string certificatePath_;
  std::string localRepository_;
  std::string userAgent_;
  std::string localName_ = "qdds.local.xml";
  std::string remoteName_ = "qdds.local.xml";
  std::vector<std::shared_ptr<UpdateSource>> updateSources_;
  std::vector<std::string> quarixLocations_;
  std::shared_ptr<Metadata> metadata_;
  retry_clock* clock_;
};

}  // namespace QU
