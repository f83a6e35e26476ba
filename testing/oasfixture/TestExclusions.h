#pragma once

// The channel's delegate for tests: answers `check` as told, fills in the
// file's identity as the conductor does, and records every call.

#include <functional>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "scanserver/intercept/QMEExclusionsProtocol.h"

namespace oasfixture {

class TestExclusions : public QMEExclusionsProtocol {
 public:
  bool check(const platform::kext::scaninfo_s& record, const std::uint8_t* content, std::size_t contentLength,
             cleancache_hash* setHash) override QX_EXCLUDES(mutex_);
  // As `check`: the paths allowed without a scan by then.
  bool mayPassUnscanned(const platform::kext::scaninfo_s& record) override QX_EXCLUDES(mutex_);
  bool isAllowedPua(const platform::Dictionary& scanResult) override QX_EXCLUDES(mutex_);
  void clean(const platform::kext::scaninfo_s& record, const platform::Dictionary& scanResult) override
      QX_EXCLUDES(mutex_);
  void fileIsClean(const cleancache_hash& hash) override QX_EXCLUDES(mutex_);
  void fileIsDirty(const cleancache_hash& hash) override QX_EXCLUDES(mutex_);
  bool shouldReport(const std::string&) override { return true; }

  // Paths `check` lets pass without a scan; long names of authorised PUAs.
  void allowWithoutScan(const std::string& path) QX_EXCLUDES(mutex_);
  void authorisePua(const std::string& longName) QX_EXCLUDES(mutex_);
  // Runs inside `clean`, on the channel thread, before it returns.
  void onClean(std::function<void()> hook) QX_EXCLUDES(mutex_);
  // Runs inside `check` with the file's path, after the call is recorded.
  void onCheck(std::function<void(const std::string&)> hook) QX_EXCLUDES(mutex_);

  struct Checked {
    std::string path;
    std::string content;
    cleancache_hash hash;
  };
  std::vector<Checked> checked() const QX_EXCLUDES(mutex_);
  std::vector<cleancache_hash> cleanHashes() const QX_EXCLUDES(mutex_);
  std::vector<std::string> cleaned() const QX_EXCLUDES(mutex_);  // paths handed to `clean`
  std::size_t puaQuestions() const QX_EXCLUDES(mutex_);
  std::size_t rechecks() const QX_EXCLUDES(mutex_);

 private:
  mutable platform::Mutex mutex_;
  std::vector<std::string> allowed_ QX_GUARDED_BY(mutex_);
  std::vector<std::string> authorised_ QX_GUARDED_BY(mutex_);
  std::function<void()> onClean_ QX_GUARDED_BY(mutex_);
  std::function<void(const std::string&)> onCheck_ QX_GUARDED_BY(mutex_);
  std::vector<Checked> checked_ QX_GUARDED_BY(mutex_);
  std::vector<cleancache_hash> cleanHashes_ QX_GUARDED_BY(mutex_);
  std::vector<std::string> cleaned_ QX_GUARDED_BY(mutex_);
  std::size_t puaQuestions_ QX_GUARDED_BY(mutex_) = 0;
  std::size_t rechecks_ QX_GUARDED_BY(mutex_) = 0;
};

}  // namespace oasfixture
