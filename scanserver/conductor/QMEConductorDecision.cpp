// The conductor's answers to the channels: the decision without a scan, the
// authorised potentially unwanted applications, the report throttle, and
// the hand-over of a blocked threat to the clean client and the quarantine
// service; and the end of a trusted process's exemption.
#include <algorithm>
#include <cstring>
#include <ctime>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatDetail.h"
#include "scanserver/conductor/QMEConductor.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"

using platform::Dictionary;
using platform::Value;
using platform::kext::KAUTH_VNODE_EXECUTE;
using platform::kext::KAUTH_VNODE_READ_DATA;
using platform::kext::KAUTH_VNODE_WRITE_DATA;
using platform::kext::recordComm;
using platform::kext::recordPath;

namespace {

constexpr const char* kTag = "oas";
constexpr const char* kCleanTag = "oas clean";
constexpr int kPuaClass = 4;
// The outcome of a clean-up that returned no threat record of its own.
constexpr int kCleanedUp = 1;

const char* baseName(const std::string& path) { return quarix_diagnostics_srcbasename(path.c_str()); }

// The scan result as the log shows it: the clean-up helper's byte code is
// left out.
std::string loggedResult(const Dictionary& scanResult) {
  // Edits a copy, because clean() goes on to hand the caller's scan result, byte code included, to
  // the clean client.
  Dictionary shown = scanResult;
  if (Value* cleanup = shown.find(kScanCleanupKey); cleanup && cleanup->isDictionary()) {
    Dictionary inner = cleanup->dictionaryValue();
    if (inner.contains("CleanupByteCode")) inner.set("CleanupByteCode", Value("<cleanup bytecode>"));
    *cleanup = Value(std::move(inner));
  }
  return Value(shown).description();
}

std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The text comes out like "2024-01-05 09:07:03 +0100". afterClean() uses its length as the
  // indent of the later log lines.
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return text;
}

// The record's path becomes `path`: its bytes with a terminator, cut (on a
// character boundary) so that both fit the field.
void setReportedPath(platform::kext::scaninfo_s& record, const std::string& path) {
  // One byte of the field is kept back for the terminator. The loop below runs only for a path
  // that was cut: while the first byte left out is a UTF-8 continuation byte (10xxxxxx), it steps
  // back, so a character split by the cut is dropped whole.
  std::size_t length = std::min(path.size(), platform::kext::kPathCapacity - 1);
  while (length > 0 && length < path.size() && (static_cast<unsigned char>(path[length]) & 0xC0) == 0x80)
    --length;
  // Clearing the whole field supplies the terminator and removes the rest of a longer path that
  // stood there before.
  std::memset(record.path, 0, sizeof record.path);
  std::memcpy(record.path, path.data(), length);
  // The stored length counts the terminator: "/a" is stored as 3.
  record.path_len = static_cast<std::uint32_t>(length + 1);
}

}  // namespace

// True lets the request pass without a scan, false leaves it to be scanned. The first rule that
// matches decides, in this order: clean cache, trusted process, root's exclusions, the configured
// ones, Time Machine's, and last the kind of access. A caller that passes setHash gets the
// checksum in it whatever the answer.
bool QMEConductor::check(const platform::kext::scaninfo_s& record, const std::uint8_t* content,
                         std::size_t contentLength, cleancache_hash* setHash) {
  cleancache_hash own{};
  cleancache_hash& hash = setHash ? *setHash : own;
  QMECleanCache::calculateChecksum(record, content, contentLength, &hash);
  const std::uint32_t action = record.kauth_action;
  const std::string comm(recordComm(record));
  const pid_t pid = record.pid;

  // An execution starts a check of the new program; nothing is decided by it.
  if (action == KAUTH_VNODE_EXECUTE) signatureCheck_->checkSignature(record, hash.digest);

  if (cleanCache_->isFileClean(hash)) {
    // A bit test, so an open for reading and writing (2 | 4 = 6) counts as well. This open is
    // still allowed, but the content may change after it, so the entry goes and the next open is
    // scanned again.
    if (action & KAUTH_VNODE_WRITE_DATA) {
      quarix_diagnostics("oas cache", "Opened for write; discarding clean cache entry");
      cleanCache_->fileIsDirty(hash);
    }
    return true;
  }

  const std::string path(recordPath(record));
  // Asked before the path lists, and not free of effects: a trusted process is also whitelisted
  // here, even when its file would have been excluded anyway.
  if (excludesSignedProcess(record)) return true;

  const auto current = configuration();
  // These exclusions hold for uid 0 only; the same file opened by uid 501 goes on to the rules
  // below.
  if (record.uid == 0 && rootExclusions_->isFileExcluded(path)) {
    quarix_diagnostics(kTag, "File '%s' for '%s' (%d) excluded (root)", baseName(path), comm.c_str(), pid);
    return true;
  }
  if (current->exclusions->isFileExcluded(path)) {
    quarix_diagnostics(kTag, "file '%s' for '%s' (%d) excluded", baseName(path), comm.c_str(), pid);
    return true;
  }
  if (timeMachineExclusions_->isFileExcluded(path)) {
    quarix_diagnostics(kTag, "file '%s' for '%s' (%d) excluded (time machine)", baseName(path), comm.c_str(),
                       pid);
    return true;
  }
  // Reached only when no exclusion matched. A write-only open (4) has neither the read bit (2) nor
  // the execute bit (8), so it passes with a log line.
  if (!(action & (KAUTH_VNODE_READ_DATA | KAUTH_VNODE_EXECUTE))) {
    quarix_diagnostics(kTag, "Not scanning on unexpected kauth action: %x on '%s' for '%s' (%d)", action,
                       baseName(path), comm.c_str(), pid);
    return true;
  }
  return false;
}

// An execution never takes the trusted process's exemption.
bool QMEConductor::excludesSignedProcess(const platform::kext::scaninfo_s& record) {
  // The execution test comes first, so the signature check is not asked about an execution at all.
  if (record.kauth_action == KAUTH_VNODE_EXECUTE || !signatureCheck_->isExcluded(record)) return false;
  const std::string path(recordPath(record));
  const std::string comm(recordComm(record));
  quarix_diagnostics("oas sigcheck", "Excluding signed process '%s' (%d): '%s'", comm.c_str(), record.pid,
                     baseName(path));
  // The whitelist is reached through the first channel, the same one processStop() and
  // processUntrusted() use to take the process off again. With no channel open, only this one
  // request is exempted.
  if (auto first = firstIntercept()) first->whitelist(record.pid);
  return true;
}

bool QMEConductor::mayPassUnscanned(const platform::kext::scaninfo_s& record) {
  return excludesSignedProcess(record);
}

bool QMEConductor::isAllowedPua(const Dictionary& scanResult) {
  const Value* threatClass = scanResult.find(kScanThreatClassKey);
  // The class must match as well as the name: an ordinary threat with a long name on the list
  // stays blocked.
  if (!threatClass || threatClass->int64Value() != kPuaClass) return false;
  const auto current = configuration();
  if (!current->allowedPUAs) return false;
  const Value* longName = scanResult.find(kScanThreatLongnameKey);
  if (!longName || !longName->isString()) return false;
  const auto& allowed = *current->allowedPUAs;
  // The comparison is exact, case included: an entry "PUA.Adware.QuarixTest" does not authorise
  // "pua.adware.quarixtest".
  return std::find(allowed.begin(), allowed.end(), *longName->asString()) != allowed.end();
}

// Asking has an effect, since the throttle remembers the path: a second call soon after gets
// false. So clean() asks once per threat and keeps the answer for both the popup and the later
// report.
bool QMEConductor::shouldReport(const std::string& path) {
  bool report;
  {
    platform::MutexLock lock(throttleMutex_);
    // Asked first, so that the throttle records the path even in the move folder.
    // The time to the fraction of a second: whole seconds would hold a
    // repeat back for up to a second longer than the throttle's interval.
    report = reportThrottle_.shouldReport(path, platform::Date::now());
  }
  return report && !isPathInInfectedFolder(path);
}

bool QMEConductor::isPathInInfectedFolder(const std::string& path) {
  const Value* folderValue = configuration()->cleanConfig.find(foundation::scanThreatMoveFolder);
  std::string folder = folderValue ? folderValue->stringValue() : std::string();
  // The closing slash keeps the match to whole folder names: "/Quarantine" must not cover
  // "/Quarantine2/a.txt".
  if (folder.empty() || folder.back() != '/') folder += '/';
  return path.rfind(folder, 0) == 0;
}

void QMEConductor::popup(const std::string& path, const Dictionary& scanResult, bool willClean) {
  reporter_->popup(onAccessPopupRecord(path, scanResult, willClean));
}

// What afterClean() needs from the time of the hand-over. The clean client's answer may come after
// the channel has moved on, so nothing here refers to the channel's data.
struct QMEConductor::HandOver {
  std::string path;
  Dictionary scanResult;
  bool report = false;
  std::string timeStamp;
  // The request record's own copy: it outlives the channel's.
  platform::kext::scaninfo_s record{};
};

void QMEConductor::clean(const platform::kext::scaninfo_s& record, const Dictionary& scanResult) {
  const std::string path(recordPath(record));
  quarix_diagnostics(kCleanTag, "clean:%s scanResult:%s", path.c_str(), loggedResult(scanResult).c_str());
  auto handOver = std::make_shared<HandOver>();
  handOver->record = record;
  if (path.empty()) {
    quarix_diagnostics(kTag,
                       "Blocked threat, but it has no associated path so we can't reasonably report it");
    return;
  }
  handOver->path = path;
  handOver->scanResult = scanResult;

  const auto current = configuration();
  std::shared_ptr<QMECleanClient> cleaner;
  {
    // Hand-overs from different channels follow one another.
    platform::MutexLock lock(cleanerMutex_);
    // The throttle silences only the popup and the report; a repeated threat is still handed to
    // the clean client. throttleMutex_ is taken here inside cleanerMutex_, so no code may take the
    // two the other way round.
    handOver->report = shouldReport(path);
    if (cleaner_) {
      quarix_diagnostics(kCleanTag, "updating cleaner config %s",
                         Value(current->cleanConfig).description().c_str());
      // A client still busy with earlier threats is reused and given the current settings.
      cleaner_->configure(current->cleanConfig);
      cleaner_->configureScan(current->scanConfig);
    } else {
      quarix_diagnostics(kCleanTag, "creating cleaner with config %s, scanConfig %s",
                         Value(current->cleanConfig).description().c_str(),
                         Value(current->scanConfig).description().c_str());
      cleaner_ = QMECleanClient::create({}, current->cleanConfig, current->scanConfig);
    }
    if (handOver->report) popup(path, scanResult, cleaner_->willClean());
    handOver->timeStamp = localTimeStamp();
    // Counted under the lock that guards cleaner_ and before add(). Otherwise an earlier threat's
    // answer could bring the count to zero and retire the client this one is about to use.
    ++cleanCount_;
    cleaner = cleaner_;
  }
  // Outside the lock: the clean client may answer at once, on this thread.
  std::weak_ptr<QMEConductor> weak = weak_from_this();
  // afterClean() takes cleanerMutex_ itself, so an immediate answer under the lock would deadlock.
  // The weak pointer lets the conductor go while a clean-up is pending; a late answer is then
  // dropped unreported.
  cleaner->add(
      scanResult, path,
      [weak, handOver](std::optional<std::vector<std::string>> logLines,
                       std::optional<Dictionary> threatRecord, std::optional<std::string> reportPath) {
        if (auto self = weak.lock())
          self->afterClean(*handOver, std::move(logLines), std::move(threatRecord), std::move(reportPath));
      });
  releaseOnMainLoop(std::move(cleaner));
}

void QMEConductor::afterClean(const HandOver& handOver, std::optional<std::vector<std::string>> logLines,
                              std::optional<Dictionary> threatRecord, std::optional<std::string> reportPath) {
  const std::string reported = reportPath.value_or(handOver.path);
  quarix_diagnostics(kCleanTag, "after clean, reportPath: %s", reportPath ? reportPath->c_str() : "(null)");
  std::shared_ptr<QMECleanClient> retired;
  {
    platform::MutexLock lock(cleanerMutex_);
    // With two threats pending, the first answer leaves 1 and keeps the client, the second leaves
    // 0 and retires it. The move empties cleaner_, so the next threat creates a new one.
    if (cleanCount_ > 0 && --cleanCount_ == 0) {
      quarix_diagnostics(kCleanTag, "retiring cleaner");
      retired = std::move(cleaner_);
    }
  }
  // Never dropped here: this may be the clean client's own queue.
  releaseOnMainLoop(std::move(retired));

  // Tested only after the count went down, so that a throttled threat also helps to retire the
  // client.
  if (!handOver.report) {
    quarix_diagnostics(kTag, "not reporting '%s' (%s) which has only just been reported", reported.c_str(),
                       handOver.path.c_str());
    return;
  }
  if (logLines && !logLines->empty()) {
    std::string text = handOver.timeStamp + " " + logLines->front() + "\n";
    const std::string indent(handOver.timeStamp.size(), ' ');
    // Only the first line carries the time. A stamp of 25 characters puts 26 spaces before each
    // later line, which aligns the texts.
    for (std::size_t i = 1; i < logLines->size(); ++i) text += indent + " " + (*logLines)[i] + "\n";
    platform::Array shown(logLines->begin(), logLines->end());
    quarix_diagnostics(kTag, "logging via QuarixServer: %s", Value(std::move(shown)).description().c_str());
    reporter_->log(text);
  }
  platform::kext::scaninfo_s record = handOver.record;
  setReportedPath(record, reported);
  // Three or more entries are taken as a full threat record and passed on unchanged, unless
  // disableQM is set. A smaller record only tells the outcome and is evaluated below.
  if (threatRecord && threatRecord->size() >= 3) {
    if (!configuration()->disableQM) {
      quarix_diagnostics(kTag, "not cleaned up, will provide as is to QM: %s", reported.c_str());
      reporter_->reportThreatWithResults(*threatRecord, record);
    }
    return;
  }
  quarix_diagnostics(kTag, "reporting cleaned threat without storing to QM: %s", reported.c_str());
  int outcome = kCleanedUp;
  if (threatRecord)
    if (const Value* actions = threatRecord->find(foundation::QUMThreatActions)) {
      // The last action of a list counts: [3] gives 3. An empty list, or a value that is neither
      // list nor number, leaves kCleanedUp.
      if (actions->isArray() && !actions->arrayValue().empty())
        outcome = static_cast<int>(actions->arrayValue().back().int64Value());
      else if (actions->isNumeric())
        outcome = static_cast<int>(actions->int64Value());
    }
  Dictionary report = handOver.scanResult;
  // The outcome replaces any actions in the copy of the channel's result, and is always a list of
  // one entry.
  report.set(foundation::QUMThreatActions, Value(platform::Array{Value(outcome)}));
  reporter_->reportThreatWithResults(report, record);
}

void QMEConductor::releaseOnMainLoop(std::shared_ptr<QMECleanClient> cleaner) {
  // The posted task does nothing when run; it only owns the reference, so that if this is the last
  // one, the client is destroyed on the main loop.
  if (cleaner) mainLoopRef_.post([cleaner = std::move(cleaner)] {});
}

void QMEConductor::processStop(std::int32_t pid) {
  if (auto first = firstIntercept()) first->unwhitelist(pid);
}

void QMEConductor::processUntrusted(std::int32_t pid) {
  if (auto first = firstIntercept()) first->unwhitelist(pid);
}

// True from the first hand-over until the last pending one is answered.
bool QMEConductor::hasCleaner() const {
  platform::MutexLock lock(cleanerMutex_);
  return cleaner_ != nullptr;
}
