#pragma once

#include <cstdint>
#include <string>

#include "foundation/distobj/RemoteProtocol.h"
#include "platform/ipc/Server.h"
#include "platform/value/Value.h"

// The settings protocol of every preference domain. Object results are null
// when nothing is stored (or, at a client, when the message failed). A
// `sender` that is not null names who made a change and makes it announced;
// a null sender makes the change silent. One-way messages return at once.
class QAVGlobalSettingsProtocol {
 public:
  virtual ~QAVGlobalSettingsProtocol() = default;

  virtual void registerDefaults(const platform::Value& defaults) = 0;  // one-way
  virtual void restoreDefaultsForKeys(const platform::Value& keys,
                                      const platform::Value& sender) = 0;  // one-way
  virtual platform::Value dictionaryRepresentation() = 0;
  virtual platform::Value versionDictionary() = 0;
  virtual platform::Value defaultSubscription() = 0;
  virtual platform::Value objectForKey(const std::string& key) = 0;
  virtual platform::Value stringForKey(const std::string& key) = 0;
  virtual platform::Value arrayForKey(const std::string& key) = 0;
  virtual platform::Value dictionaryForKey(const std::string& key) = 0;
  virtual platform::Value dataForKey(const std::string& key) = 0;
  virtual std::int64_t integerForKey(const std::string& key) = 0;
  virtual float floatForKey(const std::string& key) = 0;
  virtual double doubleForKey(const std::string& key) = 0;
  virtual bool boolForKey(const std::string& key) = 0;
  virtual void setObject(const platform::Value& value, const std::string& key,
                         const platform::Value& sender) = 0;  // one-way
  virtual void setInteger(std::int64_t value, const std::string& key,
                          const platform::Value& sender) = 0;                                       // one-way
  virtual void setFloat(float value, const std::string& key, const platform::Value& sender) = 0;    // one-way
  virtual void setDouble(double value, const std::string& key, const platform::Value& sender) = 0;  // one-way
  virtual void setBool(bool value, const std::string& key, const platform::Value& sender) = 0;      // one-way
  virtual void removeObjectForKey(const std::string& key, const platform::Value& sender) = 0;       // one-way
  virtual bool isDefault(const std::string& key) = 0;
  virtual bool persistBlob(const platform::Value& data, const std::string& key,
                           const platform::Value& sender) = 0;
  virtual platform::Value persistedBlobForKey(const std::string& key) = 0;
  virtual void deletePersistedBlobForKey(const std::string& key) = 0;  // one-way
  virtual platform::Value persistedBlobKeys() = 0;
};

inline constexpr const char* kQAVGlobalSettingsProtocolName = "QAVGlobalSettingsProtocol";

// The protocol's 25 selectors, registered with the process's known protocols
// on first use.
const RemoteProtocol& globalSettingsProtocol();

// A server's root object for a domain: every selector of the protocol bound
// to `domain` (which must outlive the table). Arguments of the wrong count
// are refused with an exception reply.
platform::ipc::SelectorTable makeGlobalSettingsSelectorTable(QAVGlobalSettingsProtocol& domain);

// The change notification of a domain and the keys of its user information.
inline constexpr const char* QAVGlobalSettingsDidChangeNotification =
    "QAVGlobalSettingsDidChangeNotification";
// A domain's blob changed (persistBlob with a sender); the same user information.
inline constexpr const char* QAVGlobalSettingsBlobDidChangeNotification =
    "QAVGlobalSettingsBlobDidChangeNotification";
inline constexpr const char* QAVGlobalSettingsKeyModified = "QAVGlobalSettingsKeyModified";
inline constexpr const char* QAVGlobalSettingsModificationType = "QAVGlobalSettingsModificationType";
inline constexpr const char* QAVGlobalSettingsModifiedSource = "QAVGlobalSettingsModifiedSource";
inline constexpr const char* QAVGlobalSettingsValueModified = "QAVGlobalSettingsValueModified";
inline constexpr const char* QAVGlobalSettingsValueRemoved = "QAVGlobalSettingsValueRemoved";
