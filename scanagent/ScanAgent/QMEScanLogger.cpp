/*
 * Creates the log file of one scan run and appends header and progress entries to it. Creating the
 * file picks a folder by the scan's owner, switches to that owner's file rights where needed,
 * removes old logs and opens the new file. The header and later entries go through the same append
 * path, where one mutex guards the path and the descriptor. The file must be created before
 * anything is logged, since entries without an open file are dropped.
 */
#include "scanagent/ScanAgent/QMEScanLogger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/system/Calendar.h"
#include "platform/system/FsIdentity.h"
#include "scanagent/ScanAgent/ScanLogFolder.h"
#include "scanagent/ScanAgent/ScanLogFormat.h"

using platform::MutexLock;
using platform::Value;

namespace scanagent {

namespace {

// A missing value and a null value both give nothing. A value that is not a string is described,
// so a version stored as a number still shows up.
std::optional<std::string> textOf(const Value* value) {
  if (value == nullptr || value->isNull()) return std::nullopt;
  return value->isString() ? value->stringValue() : value->description();
}

ScanLogVersions readVersions(QAVGlobalSettingsProtocol& settings) {
  ScanLogVersions versions;
  const Value product = settings.objectForKey("ProductVersion");
  versions.productVersion = textOf(&product);
  const Value engine = settings.objectForKey("QAVIVersion");
  if (const platform::Dictionary* info = engine.asDictionary()) {
    versions.engineVersion = textOf(info->find("EngineVersion"));
    versions.dataVersion = textOf(info->find("DataVersion"));
    if (const Value* list = info->find("IDEList"); list && list->asArray())
      for (const Value& name : *list->asArray()) versions.ideFiles.push_back(name.stringValue());
  }
  return versions;
}

// Writes all of the text; a failure ends it silently.
void writeAll(int fd, const std::string& text) {
  // write may take just part of the text, so the loop continues from what is done. With 100 bytes
  // and a first write of 60, the second starts at byte 60.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written counts as a failure too, or the loop could spin forever.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

std::unique_ptr<QMEScanLogger> QMEScanLogger::createLoggerForScan(std::shared_ptr<foundation::ScanObject> scan) {
  std::shared_ptr<QAVGlobalSettingsProtocol> settings = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
  return std::make_unique<QMEScanLogger>(std::move(scan), std::move(settings));
}

// The owner is read from the member because the parameter has been moved from by then. This relies
// on scan_ being declared before ownerUID_.
QMEScanLogger::QMEScanLogger(std::shared_ptr<foundation::ScanObject> scan,
                             std::shared_ptr<QAVGlobalSettingsProtocol> settings)
    : scan_(std::move(scan)), settingsProxy_(std::move(settings)), ownerUID_(scan_->scanOwnerUID()) {}

bool QMEScanLogger::hasLog() const { return scan_->scanGroupType() != foundation::kScanObjectGroupTypeQuarantineItem; }

void QMEScanLogger::createLogFile() {
  if (!hasLog()) return;
  const std::optional<std::string>& name = scan_->scanName();
  if (!name || name->empty()) return;

  const LogFolder folder = logFolderForOwner(ownerUID_);
  const std::string scanFolder = folder.path + "/" + scanFolderName(*name);
  const std::string fileName = scanLogTime(std::time(nullptr)) + ".log";
  const std::string path = scanFolder + "/" + fileName;
  platform::UniqueFd file;
  {
    // In the home every step is the owner's; in the system folder the agent's.
    std::optional<platform::ScopedFsIdentity> identity;
    // The identity lasts until the inner block ends, so folders, deletions and the new file all
    // happen with the owner's rights, and the agent's own return before the path is stored.
    if (folder.owner) identity.emplace(folder.owner->uid, folder.owner->gid, folder.owner->groups);
    // When the switch to the owner fails, nothing is made at all, rather than made with the
    // agent's rights in a user's home.
    if (!identity || identity->active()) {
      makeFolders(scanFolder);
      // Every later step goes through the folder as it is now, never through a link.
      if (platform::UniqueFd dir = openFolder(scanFolder)) {
        // Old logs go before the new one is opened: with a limit of 3 and three old logs, one is
        // deleted and the new file makes three again. Without settings the limit is 0, which
        // deletes nothing.
        deleteOldLogs(dir.get(), settingsProxy_ ? settingsProxy_->integerForKey("LogFileLimit") : 0);
        file.reset(::openat(dir.get(), fileName.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0666));
      }
    }
  }
  scan_->setScanLogPath(path);
  // The lock covers just the two members; the slow file work above is done without it.
  MutexLock lock(mutex_);
  logPath_ = path;
  logFileHandle_ = std::move(file);
}

void QMEScanLogger::logScanHeader() {
  if (!hasLog()) return;
  const ScanLogVersions versions = settingsProxy_ ? readVersions(*settingsProxy_) : ScanLogVersions{};
  const int year = platform::localTime(std::time(nullptr)).year;
  // The lock is not held here, because logScanProgress takes it for each header entry.
  for (const auto& entry : scanLogHeader(*scan_, versions, liveProtection_, year)) logScanProgress(entry, false);
}

void QMEScanLogger::logScanProgress(const std::vector<std::string>& texts, bool dated) {
  if (!hasLog()) return;
  MutexLock lock(mutex_);
  // The time is taken under the lock, so the stamps follow the order of the entries in the file.
  const std::string time = scanLogTime(std::time(nullptr));
  if (!logFileHandle_) return;
  writeAll(logFileHandle_.get(), scanLogEntry(texts, dated, time));
}

void QMEScanLogger::closeLogFile() {
  if (!hasLog()) return;
  MutexLock lock(mutex_);
  // Entries that come later find no handle and are dropped; the path stays readable.
  logFileHandle_.reset();
}

std::string QMEScanLogger::logPath() const {
  MutexLock lock(mutex_);
  return logPath_;
}

}  // namespace scanagent
