#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"

namespace scanagent {

// The log file of one run of a scan, in a folder of its own per scan (below
// the owner's home, or the system's scan-log folder), made with the owner's
// rights in the home and with the agent's in the system folder: the header,
// then dated entries appended by the runner and the clean client.
//
// The runner thread makes the file and writes the header before anyone else
// writes; after that any thread may append (entries never mix). Scans of the
// quarantine-item group have no log: every call does nothing for them.
class QMEScanLogger {
 public:
  // `createLoggerForScan:`: with a common-domain settings client.
  static std::unique_ptr<QMEScanLogger> createLoggerForScan(std::shared_ptr<foundation::ScanObject> scan);
  // The same with the settings given (versions and "LogFileLimit").
  QMEScanLogger(std::shared_ptr<foundation::ScanObject> scan, std::shared_ptr<QAVGlobalSettingsProtocol> settings);
  QMEScanLogger(const QMEScanLogger&) = delete;
  QMEScanLogger& operator=(const QMEScanLogger&) = delete;

  // Makes the folders, deletes the oldest logs beyond "LogFileLimit", makes
  // and opens this run's file and stores its path in the scan. A scan
  // without a name gets nothing. A folder or file that cannot be made leaves
  // the run without log output (the path is stored all the same).
  void createLogFile() QX_EXCLUDES(mutex_);
  void logScanHeader() QX_EXCLUDES(mutex_);
  // `logScanProgress:date:`: one entry; write failures end it silently.
  void logScanProgress(const std::vector<std::string>& texts, bool dated) QX_EXCLUDES(mutex_);
  void closeLogFile() QX_EXCLUDES(mutex_);

  bool liveProtection() const { return liveProtection_; }
  // Set by the runner before the header.
  void setLiveProtection(bool on) { liveProtection_ = on; }
  std::string logPath() const QX_EXCLUDES(mutex_);

 private:
  bool hasLog() const;

  const std::shared_ptr<foundation::ScanObject> scan_;
  const std::shared_ptr<QAVGlobalSettingsProtocol> settingsProxy_;
  const uid_t ownerUID_;
  bool liveProtection_ = false;
  mutable platform::Mutex mutex_;
  std::string logPath_ QX_GUARDED_BY(mutex_);
  platform::UniqueFd logFileHandle_ QX_GUARDED_BY(mutex_);
};

}  // namespace scanagent
