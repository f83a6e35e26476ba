/*
 * Answers reads and writes of one domain from two dictionaries, the stored settings and the
 * registered defaults, and keeps blobs in a map of their own. Setters and removals go through
 * write() to writeLocked(), which drops writes that change nothing, updates the settings and
 * announces the change; setBool makes its own comparison. The typed getters see stored settings
 * only, while objectForKey falls back on a default and stores it. Methods ending in Locked expect
 * the caller to hold mutex_.
 */
#include "testing/settingsserver/MemorySettingsDomain.h"

#include "platform/notify/DistributedNotificationCenter.h"

namespace settingsserver {

using platform::Value;

void MemorySettingsDomain::announce(const std::string& key, const char* changeType, const Value& sender) {
  // A null sender makes the change silent. Settings writes call this with mutex_ held, so their
  // notifications are posted in the order of the changes.
  if (sender.isNull()) return;
  platform::Dictionary info{{QAVGlobalSettingsKeyModified, Value(key)},
                            {QAVGlobalSettingsModificationType, Value(changeType)},
                            {QAVGlobalSettingsModifiedSource, sender}};
  platform::DistributedNotificationCenter::shared().post(QAVGlobalSettingsDidChangeNotification, "",
                                                         Value(std::move(info)));
}

void MemorySettingsDomain::write(const std::string& key, const Value& value, const char* changeType,
                                 const Value& sender) {
  platform::MutexLock lock(mutex_);
  writeLocked(key, value, changeType, sender);
}

void MemorySettingsDomain::writeLocked(const std::string& key, const Value& value, const char* changeType,
                                       const Value& sender) {
  const Value* current = settings_.find(key);
  // Nothing changes when the key is absent and the new value is null, or when both exist and are
  // equal. Writing 5 over a stored 5 stops here without a notification; writing 6 is stored and
  // announced.
  const bool same = (!current && value.isNull()) || (current && !value.isNull() && *current == value);
  if (same) return;
  if (value.isNull())
    settings_.erase(key);
  else
    settings_.set(key, value);
  announce(key, changeType, sender);
}

Value MemorySettingsDomain::stored(const std::string& key) {
  platform::MutexLock lock(mutex_);
  return storedLocked(key);
}

Value MemorySettingsDomain::storedLocked(const std::string& key) {
  const Value* value = settings_.find(key);
  return value ? *value : Value();
}

void MemorySettingsDomain::registerDefaults(const Value& defaults) {
  platform::MutexLock lock(mutex_);
  // Replaces the earlier defaults as a whole instead of merging, and leaves the stored settings as
  // they are.
  defaults_ = defaults.dictionaryValue();
}

// As the configuration daemon does: the caller's sender is ignored, restores
// are announced as the defaults', and a key without default stays as it is.
void MemorySettingsDomain::restoreDefaultsForKeys(const Value& keys, const Value&) {
  // Held across the loop, so no other thread sees only some of the keys restored.
  platform::MutexLock lock(mutex_);
  for (const auto& key : keys.arrayValue()) {
    const Value* byDefault = defaults_.find(key.stringValue());
    if (!byDefault) continue;
    writeLocked(key.stringValue(), *byDefault, QAVGlobalSettingsValueModified,
                Value("com.quarix.component.defaults"));
  }
}

Value MemorySettingsDomain::dictionaryRepresentation() {
  platform::MutexLock lock(mutex_);
  return Value(settings_);
}

Value MemorySettingsDomain::versionDictionary() {
  platform::Dictionary version{{"ProductVersion", Value("0.1")}};
  // dictionaryForKey takes mutex_ itself, so it must not be held here. A missing or non-dictionary
  // entry is left out.
  if (auto engine = dictionaryForKey("QAVIVersion"); engine.isDictionary())
    version.set("QAVIVersion", engine);
  return Value(std::move(version));
}

Value MemorySettingsDomain::defaultSubscription() { return Value("RECOMMENDED"); }

Value MemorySettingsDomain::objectForKey(const std::string& key) {
  platform::MutexLock lock(mutex_);
  if (const Value* value = settings_.find(key)) return *value;
  const Value* byDefault = defaults_.find(key);
  if (!byDefault) return Value();
  Value copy = *byDefault;
  // From here on the typed getters see the value too. With a default of 5 and nothing stored,
  // integerForKey finds no entry before this call and the stored 5 after it.
  writeLocked(key, copy, QAVGlobalSettingsValueModified, Value());  // stored silently
  return copy;
}

Value MemorySettingsDomain::stringForKey(const std::string& key) { return stored(key); }
Value MemorySettingsDomain::arrayForKey(const std::string& key) { return stored(key); }
Value MemorySettingsDomain::dictionaryForKey(const std::string& key) { return stored(key); }
Value MemorySettingsDomain::dataForKey(const std::string& key) { return stored(key); }
std::int64_t MemorySettingsDomain::integerForKey(const std::string& key) { return stored(key).intValue(); }
float MemorySettingsDomain::floatForKey(const std::string& key) {
  return static_cast<float>(stored(key).doubleValue());
}
double MemorySettingsDomain::doubleForKey(const std::string& key) { return stored(key).doubleValue(); }
bool MemorySettingsDomain::boolForKey(const std::string& key) { return stored(key).boolValue(); }

void MemorySettingsDomain::setObject(const Value& value, const std::string& key, const Value& sender) {
  write(key, value, QAVGlobalSettingsValueModified, sender);
}
void MemorySettingsDomain::setInteger(std::int64_t value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}
void MemorySettingsDomain::setFloat(float value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}
void MemorySettingsDomain::setDouble(double value, const std::string& key, const Value& sender) {
  setObject(Value(value), key, sender);
}

// Compares as booleans, unlike writeLocked: a stored value that already reads as the wanted
// boolean stays as it is and is not announced. One lock spans the check and the store, so no other
// write comes between them.
void MemorySettingsDomain::setBool(bool value, const std::string& key, const Value& sender) {
  platform::MutexLock lock(mutex_);
  if (storedLocked(key).boolValue() == value) return;
  settings_.set(key, Value(value));
  announce(key, QAVGlobalSettingsValueModified, sender);
}

void MemorySettingsDomain::removeObjectForKey(const std::string& key, const Value& sender) {
  // The null value makes writeLocked erase the key; removing an absent key announces nothing.
  write(key, Value(), QAVGlobalSettingsValueRemoved, sender);
}

bool MemorySettingsDomain::isDefault(const std::string& key) {
  // False for every key but AutoLaunch, whose default is itself a stored setting,
  // AutoLaunchDefault, and not an entry in defaults_.
  return key == "AutoLaunch" && boolForKey("AutoLaunchDefault") == boolForKey("AutoLaunch");
}

bool MemorySettingsDomain::persistBlob(const Value& data, const std::string& key, const Value& sender) {
  if (!data.isData()) return false;
  {
    platform::MutexLock lock(mutex_);
    blobs_[key] = *data.asData();
  }
  // Posted after the lock is released, and even when the same bytes were stored before.
  announce(key, QAVGlobalSettingsValueModified, sender);
  return true;
}

Value MemorySettingsDomain::persistedBlobForKey(const std::string& key) {
  platform::MutexLock lock(mutex_);
  auto it = blobs_.find(key);
  return it == blobs_.end() ? Value() : Value(it->second);
}

void MemorySettingsDomain::deletePersistedBlobForKey(const std::string& key) {
  platform::MutexLock lock(mutex_);
  // Unlike persistBlob, this posts no notification; an absent key is no error.
  blobs_.erase(key);
}

Value MemorySettingsDomain::persistedBlobKeys() {
  platform::MutexLock lock(mutex_);
  platform::Array keys;
  for (const auto& [key, blob] : blobs_) keys.emplace_back(key);
  return Value(std::move(keys));
}

}  // namespace settingsserver
