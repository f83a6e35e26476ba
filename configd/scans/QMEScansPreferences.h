#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "configd/settings/QAVGlobalSettings.h"
#include "foundation/scandefinition/ScanObject.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"

// The scan-definition store: every stored scan, one record per scan under its
// identifier ({"ScanOwner", "ScanData"}, see ScanRecord.h), owned by a user.
// Clients add and remove scans with three command keys of setObject,
// list a user's scans with arrayForKey of the user id, and hear of changes
// through one summarising change of the key "ScanDefinitions".
//
// Only root may write or remove a record of another user: a client that is
// not root stores records of its own user id, by command or by key, and the
// "<identifier>-results" of its own scans, and cannot replace or remove
// anyone else's nor write any other key. Calls made inside the daemon count
// as root.
//
// Threads: as the base class; the delayed announcement runs on `loop`, which
// must outlive the domain or be destroyed on the thread that runs it.
class QMEScansPreferences : public QAVGlobalSettings {
 public:
  ~QMEScansPreferences() override;

  platform::Value arrayForKey(const std::string& key) override;
  void setObject(const platform::Value& value, const std::string& key,
                 const platform::Value& sender) override;

  // Identifiers of the saved records whose "ScanOwner" equals the number, in
  // the file's order; nothing when there are none.
  std::optional<platform::Array> scansForOwner(const platform::Value& owner);
  void removeScanWithOwner(const platform::Value& owner, const platform::Value& sender);
  // Posts the change of "ScanDefinitions" and clears the pending mark.
  void notifyScansUpdated(const platform::Value& sender);
  // Takes over the older scan files, once at start-up; YES when at least one
  // scan was taken over.
  bool migrateScans();
  static std::shared_ptr<foundation::ScanObject> createScanObjectWithIdentifier(
      const std::string& identifier, std::uint32_t owner, const platform::Dictionary& properties);

 private:
  friend class QAVGlobalSettings;  // create<QMEScansPreferences>
  QMEScansPreferences(std::string serviceName, std::string identifier,
                      std::optional<std::string> serviceStartNotificationName, platform::RunLoop& loop);

  // A user writes records of its own (never over another's or over a plain
  // setting) and the results of its own scans.
  bool userMayWriteLocked(uid_t uid, const std::string& key, const platform::Value& value,
                          const platform::Dictionary& settings, const char* what) override
      QX_REQUIRES(settingsLock_);
  bool runCommand(const platform::Value& value, const std::string& key, const platform::Value& sender);
  void announceScanDefinitions(const std::string& key, const platform::Value& sender);

  platform::RunLoop& loop_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  platform::Mutex pendingLock_;
  // A delayed announcement is pending (updateScheduled).
  bool updateScheduled_ QX_GUARDED_BY(pendingLock_) = false;
};

// The key of the summarising change and the sender of the take-over.
inline constexpr const char* kScanDefinitionsKey = "ScanDefinitions";
inline constexpr const char* kScanMigrationSender = "com.quarix.component.TestTool";
