/*
 * Declares the in-memory settings domain, whose state is three containers behind one mutex: stored
 * settings, registered defaults and blobs. Public methods that touch them take the mutex
 * themselves, directly or through write() and stored(), so they must not be called while it is
 * held. The private Locked methods serve callers that already hold it and need several steps to
 * count as one.
 */
#pragma once

#include <map>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/core/Mutex.h"

namespace settingsserver {

// One preference domain kept in memory only, with the settings store's rules
// for defaults, typed getters, senders and change notifications, so that
// clients can be tested against a real process before the configuration
// daemon exists. Served on the stand-in's run loop; every member may also be
// called from any other thread.
class MemorySettingsDomain : public QAVGlobalSettingsProtocol {
 public:
  explicit MemorySettingsDomain(std::string serviceName) : serviceName_(std::move(serviceName)) {}
  // Returned by reference without a lock, since no method changes the name after construction.
  const std::string& serviceName() const { return serviceName_; }

  void registerDefaults(const platform::Value& defaults) override;
  void restoreDefaultsForKeys(const platform::Value& keys, const platform::Value& sender) override;
  platform::Value dictionaryRepresentation() override;
  platform::Value versionDictionary() override;
  platform::Value defaultSubscription() override;
  platform::Value objectForKey(const std::string& key) override;
  platform::Value stringForKey(const std::string& key) override;
  platform::Value arrayForKey(const std::string& key) override;
  platform::Value dictionaryForKey(const std::string& key) override;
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

 private:
  // Takes the lock for a single write; code that already holds it calls writeLocked.
  void write(const std::string& key, const platform::Value& value, const char* changeType,
             const platform::Value& sender) QX_EXCLUDES(mutex_);
  // changeType only labels the notification; whether the key is set or erased depends on value
  // being null.
  void writeLocked(const std::string& key, const platform::Value& value, const char* changeType,
                   const platform::Value& sender) QX_REQUIRES(mutex_);
  // Gives a copy of the stored value, or a null Value when the key is absent; defaults are not
  // consulted.
  platform::Value stored(const std::string& key) QX_EXCLUDES(mutex_);
  platform::Value storedLocked(const std::string& key) QX_REQUIRES(mutex_);
  // Touches no guarded member, so it is called both with and without mutex_ held.
  void announce(const std::string& key, const char* changeType, const platform::Value& sender);

  platform::Mutex mutex_;
  std::string serviceName_;
  // Holds what was written or restored, and the defaults that objectForKey has copied in.
  platform::Dictionary settings_ QX_GUARDED_BY(mutex_);
  // Read only by objectForKey and restoreDefaultsForKeys.
  platform::Dictionary defaults_ QX_GUARDED_BY(mutex_);
  // Kept apart from settings_, so blobs do not appear in dictionaryRepresentation or the typed
  // getters.
  std::map<std::string, platform::Data> blobs_ QX_GUARDED_BY(mutex_);
};

}  // namespace settingsserver
