/*
 * Gives a process typed access to one preference domain of another process: each settings call on
 * a client becomes a message to the server registered under the client's name. A factory fixes
 * that name, the start notification to listen for and the delegate. When the domain announces its
 * start, `serverDidStart` drops the old connection before the delegate hears of it, so messages
 * sent from the callback do not use the dead one. The first start after the client is made counts
 * too, not just later ones. The table at the end lists the same name pairs for code that has to
 * check a domain name.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/distobj/QuarixDistantObject.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"

// Declared ahead because the delegate's callback takes a client by reference before the client
// class is defined.
class QAVGlobalSettingsClient;

// Told when the configuration daemon has restarted the client's domain.
class QAVGlobalSettingsClientDelegate {
 public:
  virtual ~QAVGlobalSettingsClientDelegate() = default;
  // Optional (the default does nothing); called on the thread that delivers
  // the start notification, once per notification.
  virtual void globalSettingsServerDidRestart(QAVGlobalSettingsClient& client) { (void)client; }
};

// One preference domain of the configuration daemon, reached over
// distributed objects. Settings messages go straight to the server; a failed
// message answers zero or null and `recentException()` tells why.
class QAVGlobalSettingsClient : public QuarixDistantObject, public QAVGlobalSettingsProtocol {
 public:
  // Factories with delegate (which may be null and is not owned).
  static std::unique_ptr<QAVGlobalSettingsClient> updateSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> commonSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> deviceControlSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  // The start notification here is `com.quarix.AppPreferences.didStart`, which can't be derived
  // from the registered name `com.quarix.AppControl`.
  static std::unique_ptr<QAVGlobalSettingsClient> appControlSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> helmSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> heartbeatSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> ntpSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> webControlSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);
  static std::unique_ptr<QAVGlobalSettingsClient> scansSettingsClientWithDelegate(
      QAVGlobalSettingsClientDelegate* delegate);

  // Older factories: no start notification, no delegate; each logs a
  // deprecation notice to the console (standard error).
  static std::unique_ptr<QAVGlobalSettingsClient> createUpdateSettingsClient();
  static std::unique_ptr<QAVGlobalSettingsClient> createCommonSettingsClient();
  static std::unique_ptr<QAVGlobalSettingsClient> createDeviceControlSettingsClient();
  static std::unique_ptr<QAVGlobalSettingsClient> createAppControlSettingsClient();

  // An empty `startUpNotificationName` makes a client that has no start notification, as the older
  // factories do; its delegate is then not told of a start by the daemon.
  QAVGlobalSettingsClient(const std::string& serviceName,
                          const std::optional<std::string>& startUpNotificationName,
                          QAVGlobalSettingsClientDelegate* delegate);
  QAVGlobalSettingsClient(const std::string& serviceName, QAVGlobalSettingsClientDelegate* delegate);
  // Explicit, so that a plain string is not turned into a client by accident where one is
  // expected.
  explicit QAVGlobalSettingsClient(const std::string& serviceName);
  ~QAVGlobalSettingsClient() override;

  // Forgets the connection, then tells the delegate.
  void serverDidStart(const platform::Notification& notification) override;

  // May answer null, both before a delegate is set and after it was cleared.
  QAVGlobalSettingsClientDelegate* delegate() const { return delegate_.load(); }
  // The atomic store protects the pointer, not the object behind it: a thread that has already
  // read the old pointer may still be using that delegate. Passing null stops later notifications
  // from reaching it.
  void setDelegate(QAVGlobalSettingsClientDelegate* delegate) { delegate_ = delegate; }

  // QAVGlobalSettingsProtocol, forwarded to the server.
  void registerDefaults(const platform::Value& defaults) override;
  void restoreDefaultsForKeys(const platform::Value& keys, const platform::Value& sender) override;
  platform::Value dictionaryRepresentation() override;
  platform::Value versionDictionary() override;
  platform::Value defaultSubscription() override;
  // Null means either that the key is absent or that the message failed, so a caller that must
  // tell them apart checks `recentException()` after the call.
  platform::Value objectForKey(const std::string& key) override;
  platform::Value stringForKey(const std::string& key) override;
  platform::Value arrayForKey(const std::string& key) override;
  platform::Value dictionaryForKey(const std::string& key) override;
  platform::Value dataForKey(const std::string& key) override;
  // The scalar getters have no null to give: 0 or false may be a stored value or a failed message.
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
  // Unlike the setters above, this waits for a reply, since its result comes from the server.
  bool persistBlob(const platform::Value& data, const std::string& key,
                   const platform::Value& sender) override;
  platform::Value persistedBlobForKey(const std::string& key) override;
  void deletePersistedBlobForKey(const std::string& key) override;
  platform::Value persistedBlobKeys() override;

 private:
  // Atomic because the start notification may be delivered on one thread while another calls
  // `setDelegate`.
  std::atomic<QAVGlobalSettingsClientDelegate*> delegate_{nullptr};
};

// The domains: registered name and start notification, as the factories use them.
struct QAVSettingsDomain {
  // The name a client connects to; lookups such as the settings tool's compare it exactly, case
  // included.
  const char* registeredName;
  // Spelled out instead of built from `registeredName`, since two entries don't follow the
  // pattern: `com.quarix.DeviceControl` announces itself as
  // `com.quarix.DeviceControlPreferences.didStart`, and `com.quarix.AppControl` as
  // `com.quarix.AppPreferences.didStart`.
  const char* startNotification;
};
// Has one entry for each factory that takes a delegate. A new domain needs both, with the same two
// strings, or the settings tool will refuse a name that a factory accepts.
inline constexpr QAVSettingsDomain kQAVSettingsDomains[] = {
    {"com.quarix.UpdatePreferences", "com.quarix.UpdatePreferences.didStart"},
    {"com.quarix.CommonPreferences", "com.quarix.CommonPreferences.didStart"},
    {"com.quarix.DeviceControl", "com.quarix.DeviceControlPreferences.didStart"},
    {"com.quarix.AppControl", "com.quarix.AppPreferences.didStart"},
    {"com.quarix.HelmPreferences", "com.quarix.HelmPreferences.didStart"},
    {"com.quarix.HeartbeatPreferences", "com.quarix.HeartbeatPreferences.didStart"},
    {"com.quarix.NetworkThreatProtection", "com.quarix.NetworkThreatProtection.didStart"},
    {"com.quarix.WebControlPreferences", "com.quarix.WebControlPreferences.didStart"},
    {"com.quarix.ScansPreferences", "com.quarix.ScansPreferences.didStart"},
};
