/*
 * Answers the channel's questions from lists the test fills in, and logs the calls for the test to
 * read afterwards. One mutex guards lists, hooks and counters, because the channel and the test
 * may use them from different threads. Hooks are copied under the mutex and run after it is
 * released, so they may call this object again.
 */
#include "testing/oasfixture/TestExclusions.h"

#include <algorithm>
#include <cstring>

#include "scanserver/cleancache/QMECleanCache.h"

using platform::MutexLock;

namespace oasfixture {

bool TestExclusions::check(const platform::kext::scaninfo_s& record, const std::uint8_t* content,
                           std::size_t contentLength, cleancache_hash* setHash) {
  // Has to come first: the record kept below stores the computed hash.
  QMECleanCache::calculateChecksum(record, content, contentLength, setHash);
  const std::string path(platform::kext::recordPath(record));
  std::function<void(const std::string&)> hook;
  bool allowed;
  {
    MutexLock lock(mutex_);
    checked_.push_back({path, std::string(reinterpret_cast<const char*>(content), contentLength), *setHash});
    // The answer is settled before the hook runs. A hook that calls `allowWithoutScan` for this
    // path therefore leaves this answer as it is, but changes what `mayPassUnscanned` says later.
    allowed = std::find(allowed_.begin(), allowed_.end(), path) != allowed_.end();
    hook = onCheck_;
  }
  if (hook) hook(path);
  return allowed;
}

// Looks the path up anew, so paths added since `check` count. It runs no hook and leaves no entry
// in `checked`, only a higher `rechecks`.
bool TestExclusions::mayPassUnscanned(const platform::kext::scaninfo_s& record) {
  const std::string path(platform::kext::recordPath(record));
  MutexLock lock(mutex_);
  ++rechecks_;
  return std::find(allowed_.begin(), allowed_.end(), path) != allowed_.end();
}

std::size_t TestExclusions::rechecks() const {
  MutexLock lock(mutex_);
  return rechecks_;
}

bool TestExclusions::isAllowedPua(const platform::Dictionary& scanResult) {
  MutexLock lock(mutex_);
  // Counted before the name is looked at, so a result with a missing or non-string long name
  // counts as a question too, and is answered false.
  ++puaQuestions_;
  const auto* name = scanResult.find("ScanThreatLongname");
  return name && name->isString() &&
         std::find(authorised_.begin(), authorised_.end(), *name->asString()) != authorised_.end();
}

void TestExclusions::clean(const platform::kext::scaninfo_s& record, const platform::Dictionary&) {
  std::function<void()> hook;
  {
    MutexLock lock(mutex_);
    // Recorded before the hook runs, so the hook already finds this path in `cleaned`.
    cleaned_.emplace_back(platform::kext::recordPath(record));
    hook = onClean_;
  }
  if (hook) hook();
}

void TestExclusions::fileIsClean(const cleancache_hash& hash) {
  MutexLock lock(mutex_);
  cleanHashes_.push_back(hash);
}

// Leaves no trace; tests can observe only the clean verdicts.
void TestExclusions::fileIsDirty(const cleancache_hash&) {}

void TestExclusions::allowWithoutScan(const std::string& path) {
  MutexLock lock(mutex_);
  allowed_.push_back(path);
}

void TestExclusions::authorisePua(const std::string& longName) {
  MutexLock lock(mutex_);
  authorised_.push_back(longName);
}

void TestExclusions::onClean(std::function<void()> hook) {
  MutexLock lock(mutex_);
  onClean_ = std::move(hook);
}

void TestExclusions::onCheck(std::function<void(const std::string&)> hook) {
  MutexLock lock(mutex_);
  onCheck_ = std::move(hook);
}

std::vector<TestExclusions::Checked> TestExclusions::checked() const {
  MutexLock lock(mutex_);
  return checked_;
}

std::vector<cleancache_hash> TestExclusions::cleanHashes() const {
  MutexLock lock(mutex_);
  return cleanHashes_;
}

std::vector<std::string> TestExclusions::cleaned() const {
  MutexLock lock(mutex_);
  return cleaned_;
}

std::size_t TestExclusions::puaQuestions() const {
  MutexLock lock(mutex_);
  return puaQuestions_;
}

}  // namespace oasfixture
