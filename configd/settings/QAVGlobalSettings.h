#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "configd/blobstore/BlobStore.h"
#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/Server.h"
#include "platform/runloop/RunLoop.h"

// One preference domain of the configuration daemon: its settings in memory,
// saved in "/Library/Preferences/<identifier>.plist" after every change, and
// served to the other processes under its registered name. Credential keys
// go to the keychain instead; blobs to the domain's blob store.
//
// Threads: the protocol's methods may be called from any thread (requests
// arrive on the main run loop, the feature-usage thread calls directly); the
// settings lock guards the dictionary and every rewrite of the file, the blob
// store has a lock of its own, and no operation holds both. `publishService`
// and destruction belong to the thread that runs the loop the domain is
// published on.
//
// Subclasses give their `defaults`; make a domain with `create<Domain>(...)`,
// which runs the construction steps once the subclass exists.
class QAVGlobalSettings : public QAVGlobalSettingsProtocol {
 public:
  template <class Domain = QAVGlobalSettings, class... Arguments>
  static std::unique_ptr<Domain> create(Arguments&&... arguments) {
    auto domain = std::unique_ptr<Domain>(new Domain(std::forward<Arguments>(arguments)...));
    domain->initialize();
    return domain;
  }
  ~QAVGlobalSettings() override;
  QAVGlobalSettings(const QAVGlobalSettings&) = delete;
  QAVGlobalSettings& operator=(const QAVGlobalSettings&) = delete;

  const std::string& serviceName() const { return m_serviceName; }
  const std::string& serviceIdentifier() const { return m_serviceIdentifier; }
  const std::optional<std::string>& serviceStartNotificationName() const {
    return m_serviceStartNotificationName;
  }
  std::filesystem::path preferenceFile() const;
  // The last rewrite of the file failed (logged; the next change retries).
  bool preferenceFileBehind() const { return fileBehind_.load(); }
  std::filesystem::path persistDirectory() const { return blobs_.persistDirectory(); }

  // Registers the name on the loop and posts the start notification; NO when
  // there is no name or another server holds it.
  bool publishService(platform::RunLoop& loop);

  // QAVGlobalSettingsProtocol.
  void registerDefaults(const platform::Value& defaults) override;
  void restoreDefaultsForKeys(const platform::Value& keys, const platform::Value& sender) override;
  platform::Value dictionaryRepresentation() override;
  platform::Value versionDictionary() override;
  platform::Value defaultSubscription() override;
  // Final: the served selector answers from replies encoded by this class.
  platform::Value objectForKey(const std::string& key) final;
  platform::Value stringForKey(const std::string& key) override;
  platform::Value arrayForKey(const std::string& key) override;
  platform::Value dictionaryForKey(const std::string& key) final;
  platform::Value dataForKey(const std::string& key) override;
  std::int64_t integerForKey(const std::string& key) override;
  float floatForKey(const std::string& key) override;
  double doubleForKey(const std::string& key) override;
  bool boolForKey(const std::string& key) override;
  void setObject(const platform::Value& value, const std::string& key,
                 const platform::Value& sender) override;
  void setInteger(std::int64_t value, const std::string& key, const platform::Value& sender) override;
  void setFloat(float value, const std::string& key, const platform::Value& sender) override;
  void setDouble(double value, const std::string& key, const platform::Value& sender) override;
  void setBool(bool value, const std::string& key, const platform::Value& sender) override;
  void removeObjectForKey(const std::string& key, const platform::Value& sender) override;
  bool isDefault(const std::string& key) override;
  bool persistBlob(const platform::Value& data, const std::string& key,
                   const platform::Value& sender) override;
  platform::Value persistedBlobForKey(const std::string& key) override;
  void deletePersistedBlobForKey(const std::string& key) override;
  platform::Value persistedBlobKeys() override;

  // Inside the daemon only.
  void updatePreferences() QX_EXCLUDES(settingsLock_);
  // The one writing path; `changeType` is the modification type text.
  void setObjectForKeyChangeType(const platform::Value& value, const std::string& key, const char* changeType,
                                 const platform::Value& sender) QX_EXCLUDES(settingsLock_);
  // Replaces the value of a key by `replacement` and answers what it held
  // (its default counts, as objectForKey reads it), in one step under the
  // settings lock, so nothing stored in between is lost; a key without a
  // value is left alone and answers null.
  platform::Value exchangeObjectForKey(const platform::Value& replacement, const std::string& key,
                                       const platform::Value& sender) QX_EXCLUDES(settingsLock_);
  // The reading path of the typed getters (the type is not used).
  platform::Value objectForKeyOfType(const std::string& key, const std::string& type)
      QX_EXCLUDES(settingsLock_);
  void registerDefaults() { registerDefaults(platform::Value(defaults())); }
  // The domain's defaults; the base class has none.
  virtual platform::Dictionary defaults() { return {}; }
  void standardizePreferenceFile();
  static std::optional<std::string> getDefaultKeyForKey(const std::string& key);
  // Posts `notification` (the change notification's layout) with the key,
  // change type and sender; nothing for a null sender.
  static void announce(const char* notification, const std::string& key, const char* changeType,
                       const platform::Value& sender);
  platform::Dictionary currentSettings() QX_EXCLUDES(settingsLock_);
  void setCurrentSettings(platform::Dictionary settings) QX_EXCLUDES(settingsLock_);

 protected:
  QAVGlobalSettings(std::string serviceName, std::string identifier,
                    std::optional<std::string> serviceStartNotificationName = std::nullopt);
  // Registers the defaults, removes what earlier runs left unfinished (the
  // file's temporaries, the blob store's), loads (or starts) the file and
  // writes it.
  void initialize() QX_EXCLUDES(settingsLock_);
  void removeEarlierLeftovers();
  // The user id of the client whose call the calling thread is serving now;
  // nothing for a call made inside the daemon (start-up, other threads).
  std::optional<uid_t> callerUid() const QX_EXCLUDES(callerLock_);
  // Whether an ordinary user (not root) may put `value` under `key` (null:
  // remove it), given the settings as they are; `what` names the change for
  // the log line of a refusal. Called under the settings lock, in the same
  // step as the write it allows. The base class allows the keys of
  // CallerRules.h; secrets are refused before this is asked.
  virtual bool userMayWriteLocked(uid_t uid, const std::string& key, const platform::Value& value,
                                  const platform::Dictionary& settings, const char* what)
      QX_REQUIRES(settingsLock_);
  // The same for a change made on a user's behalf inside the daemon.
  bool userMayWrite(uid_t uid, const std::string& key, const platform::Value& value)
      QX_EXCLUDES(settingsLock_);

  platform::Mutex settingsLock_;

 private:
  // Throws the access exception (after a log line) when the calling client
  // is an ordinary user that may not make this change.
  void refuseUnlessCallerMayWriteLocked(const std::string& key, const platform::Value& value)
      QX_REQUIRES(settingsLock_);
  void writeLocked(const platform::Value& value, const std::string& key, const char* changeType,
                   const platform::Value& sender) QX_REQUIRES(settingsLock_);
  platform::Value objectForKeyLocked(const std::string& key) QX_REQUIRES(settingsLock_);
  platform::Value storedLocked(const std::string& key) QX_REQUIRES(settingsLock_);
  void updatePreferencesLocked() QX_REQUIRES(settingsLock_);
  void writePreferenceFileLocked() QX_REQUIRES(settingsLock_);
  // The update domain's file: merged with the update daemon's writes, then written.
  void writeSharedFileLocked() QX_REQUIRES(settingsLock_);
  // The writer thread of the shared file: waits for its lock off the main loop.
  void runSharedFileWriter() QX_EXCLUDES(settingsLock_);
  void adoptOutsideWritesLocked(const platform::Dictionary& onDisk) QX_REQUIRES(settingsLock_);
  void refreshOutsideKeyLocked(const std::string& key) QX_REQUIRES(settingsLock_);
  bool sharesItsFile() const;
  // The settings, for a change: every reply encoded from them is forgotten.
  platform::Dictionary& settingsForChangeLocked() QX_REQUIRES(settingsLock_);
  // The reply of objectForKey (`storingDefault`) or dictionaryForKey, encoded
  // once for a stored value and shared until the settings change, so that
  // large values read often are not encoded for every call.
  platform::ipc::SelectorTable::EncodedResult encodedStoredValue(const std::string& key, bool storingDefault)
      QX_EXCLUDES(settingsLock_);
  // The protocol's selectors, each noting its caller while it runs.
  platform::ipc::SelectorTable servedSelectors();

  const std::string m_serviceName;
  const std::string m_serviceIdentifier;
  const std::optional<std::string> m_serviceStartNotificationName;
  configd::BlobStore blobs_;  // with the blob lock
  QAVConnectionAuthenticator m_authenticator;
  std::unique_ptr<platform::ipc::Server> m_connection;

  platform::Dictionary m_defaults QX_GUARDED_BY(settingsLock_);
  platform::Dictionary currentSettings_ QX_GUARDED_BY(settingsLock_);
  // Large replies encoded from currentSettings_, by key, within 16 MiB.
  std::map<std::string, platform::ipc::SelectorTable::EncodedResult, std::less<>> encodedReplies_
      QX_GUARDED_BY(settingsLock_);
  std::size_t encodedReplyBytes_ QX_GUARDED_BY(settingsLock_) = 0;
  // Counts changes of currentSettings_, so a reply encoded outside the lock
  // is kept only when nothing changed meanwhile.
  std::uint64_t settingsGeneration_ QX_GUARDED_BY(settingsLock_) = 0;
  // A client set an outside-written key since the file was last merged.
  bool outsideKeySetByClient_ QX_GUARDED_BY(settingsLock_) = false;
  // A rewrite of the shared file waits for its lock on sharedFileWriter_.
  bool sharedRewritePending_ QX_GUARDED_BY(settingsLock_) = false;
  bool stoppingSharedWriter_ QX_GUARDED_BY(settingsLock_) = false;
  platform::CondVar sharedRewriteWanted_;
  std::thread sharedFileWriter_;
  std::atomic<bool> fileBehind_{false};

  struct ServedCall {
    std::thread::id thread;
    uid_t uid;
  };
  mutable platform::Mutex callerLock_;
  std::optional<ServedCall> servedCall_ QX_GUARDED_BY(callerLock_);
};
