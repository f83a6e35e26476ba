/*
 * Gives callers typed access to settings held by another service, one client for each settings
 * domain. A factory picks the service name from kQAVSettingsDomains, and the constructors hand it
 * to the QuarixDistantObject base together with the protocol name. The accessors then pack their
 * arguments into Values, send them with a selector string through forwardInvocation(), and unpack
 * the reply where a plain C++ type is returned. They cache nothing themselves, so repeated reads
 * are forwarded again. When the service starts, the delegate is told after the base class has
 * dealt with it.
 */
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"

#include <cstdio>

using platform::Value;

namespace {

// The domain is a plain index into kQAVSettingsDomains, so the numbers 0 to 8 passed by the
// factories below must stay in step with the order of that table. Reordering the table would
// connect a factory to a different service without a compile error.
std::unique_ptr<QAVGlobalSettingsClient> make(int domain, QAVGlobalSettingsClientDelegate* delegate) {
  const auto& d = kQAVSettingsDomains[domain];
  // Supplying the start notification name selects the three-argument constructor; this is what
  // sets these clients apart from those of makeDeprecated().
  return std::make_unique<QAVGlobalSettingsClient>(d.registeredName, std::string(d.startNotification),
                                                   delegate);
}

// Prints the advice on each call, then builds a client with neither a start notification name nor
// a delegate. The replacement's name is put together from `name`: "updateSettings" becomes
// "updateSettingsClientWithDelegate:".
std::unique_ptr<QAVGlobalSettingsClient> makeDeprecated(const char* factory, const char* name, int domain) {
  // The console log of the platform: standard error here.
  std::fprintf(
      stderr,
      "%s is deprecated. Use %sClientWithDelegate:(id<QAVGlobalSettingsClientDelegate>)delegate instead\n",
      factory, name);
  return std::make_unique<QAVGlobalSettingsClient>(kQAVSettingsDomains[domain].registeredName);
}

}  // namespace

std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::updateSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(0, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::commonSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(1, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(2, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::appControlSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(3, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::helmSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(4, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::heartbeatSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(5, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::ntpSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(6, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::webControlSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(7, delegate);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::scansSettingsClientWithDelegate(
    QAVGlobalSettingsClientDelegate* delegate) {
  return make(8, delegate);
}

// Uses the same table entry as updateSettingsClientWithDelegate(), so both reach the same service
// name; the difference is the missing callback.
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::createUpdateSettingsClient() {
  return makeDeprecated("+[QAVGlobalSettingsClient createUpdateSettingsClient]", "updateSettings", 0);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::createCommonSettingsClient() {
  return makeDeprecated("+[QAVGlobalSettingsClient createCommonSettingsClient]", "commonSettings", 1);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::createDeviceControlSettingsClient() {
  return makeDeprecated("+[QAVGlobalSettingsClient createDeviceControlSettingsClient]",
                        "deviceControlSettings", 2);
}
std::unique_ptr<QAVGlobalSettingsClient> QAVGlobalSettingsClient::createAppControlSettingsClient() {
  return makeDeprecated("+[QAVGlobalSettingsClient createAppControlSettingsClient]", "appControlSettings", 3);
}

// The other two constructors end up here. The delegate comes in as a plain pointer and may be
// null, which serverDidStart() checks before using it.
QAVGlobalSettingsClient::QAVGlobalSettingsClient(const std::string& serviceName,
                                                 const std::optional<std::string>& startUpNotificationName,
                                                 QAVGlobalSettingsClientDelegate* delegate)
    : QuarixDistantObject(serviceName, globalSettingsProtocol().name, startUpNotificationName),
      delegate_(delegate) {}

QAVGlobalSettingsClient::QAVGlobalSettingsClient(const std::string& serviceName,
                                                 QAVGlobalSettingsClientDelegate* delegate)
    : QAVGlobalSettingsClient(serviceName, std::nullopt, delegate) {}

// The nullptr picks the overload that takes a delegate, which in turn passes no notification name.
QAVGlobalSettingsClient::QAVGlobalSettingsClient(const std::string& serviceName)
    : QAVGlobalSettingsClient(serviceName, nullptr) {}

// Observing ends here, while the derived part still exists. Left to the base destructor, a start
// notification could arrive after delegate_ is gone.
QAVGlobalSettingsClient::~QAVGlobalSettingsClient() { stopObserving(); }

// The base class handles the start first, so the delegate is called only after that and may be
// handed this client. Without a delegate, only the base step happens.
void QAVGlobalSettingsClient::serverDidStart(const platform::Notification& notification) {
  QuarixDistantObject::serverDidStart(notification);
  if (auto* d = delegate()) d->globalSettingsServerDidRestart(*this);
}

void QAVGlobalSettingsClient::registerDefaults(const Value& defaults) {
  // The selector string is the contract with the service: it has one colon for each argument in
  // the list, in the same order. The compiler checks neither, so a new method must keep both in
  // step by hand.
  forwardInvocation("registerDefaults:", {defaults});
}
void QAVGlobalSettingsClient::restoreDefaultsForKeys(const Value& keys, const Value& sender) {
  forwardInvocation("restoreDefaultsForKeys:sender:", {keys, sender});
}
Value QAVGlobalSettingsClient::dictionaryRepresentation() {
  // A selector without a colon goes with an empty argument list.
  return forwardInvocation("dictionaryRepresentation", {});
}
Value QAVGlobalSettingsClient::versionDictionary() { return forwardInvocation("versionDictionary", {}); }
Value QAVGlobalSettingsClient::defaultSubscription() { return forwardInvocation("defaultSubscription", {}); }
// The reply is returned as it came. This also holds for the string, array, dictionary and data
// readers below: they differ by selector, and the type of the reply is not checked here.
Value QAVGlobalSettingsClient::objectForKey(const std::string& key) {
  return forwardInvocation("objectForKey:", {Value(key)});
}
Value QAVGlobalSettingsClient::stringForKey(const std::string& key) {
  return forwardInvocation("stringForKey:", {Value(key)});
}
Value QAVGlobalSettingsClient::arrayForKey(const std::string& key) {
  return forwardInvocation("arrayForKey:", {Value(key)});
}
Value QAVGlobalSettingsClient::dictionaryForKey(const std::string& key) {
  return forwardInvocation("dictionaryForKey:", {Value(key)});
}
Value QAVGlobalSettingsClient::dataForKey(const std::string& key) {
  return forwardInvocation("dataForKey:", {Value(key)});
}
std::int64_t QAVGlobalSettingsClient::integerForKey(const std::string& key) {
  // The reply is a Value, so the number is taken out here; what a missing key yields depends on
  // the reply and on int64Value().
  return forwardInvocation("integerForKey:", {Value(key)}).int64Value();
}
float QAVGlobalSettingsClient::floatForKey(const std::string& key) {
  // The reply is read as a double and then narrowed, so digits beyond float precision are lost.
  return static_cast<float>(forwardInvocation("floatForKey:", {Value(key)}).doubleValue());
}
double QAVGlobalSettingsClient::doubleForKey(const std::string& key) {
  return forwardInvocation("doubleForKey:", {Value(key)}).doubleValue();
}
bool QAVGlobalSettingsClient::boolForKey(const std::string& key) {
  return forwardInvocation("boolForKey:", {Value(key)}).boolValue();
}
void QAVGlobalSettingsClient::setObject(const Value& value, const std::string& key, const Value& sender) {
  // Value, key and sender all travel as Values, so swapping two of them would still compile; the
  // order has to follow the selector.
  forwardInvocation("setObject:forKey:sender:", {value, Value(key), sender});
}
void QAVGlobalSettingsClient::setInteger(std::int64_t value, const std::string& key, const Value& sender) {
  // The typed setters wrap the number themselves and use their own selectors instead of going
  // through setObject().
  forwardInvocation("setInteger:forKey:sender:", {Value(value), Value(key), sender});
}
void QAVGlobalSettingsClient::setFloat(float value, const std::string& key, const Value& sender) {
  forwardInvocation("setFloat:forKey:sender:", {Value(value), Value(key), sender});
}
void QAVGlobalSettingsClient::setDouble(double value, const std::string& key, const Value& sender) {
  forwardInvocation("setDouble:forKey:sender:", {Value(value), Value(key), sender});
}
void QAVGlobalSettingsClient::setBool(bool value, const std::string& key, const Value& sender) {
  forwardInvocation("setBool:forKey:sender:", {Value(value), Value(key), sender});
}
void QAVGlobalSettingsClient::removeObjectForKey(const std::string& key, const Value& sender) {
  forwardInvocation("removeObjectForKey:sender:", {Value(key), sender});
}
bool QAVGlobalSettingsClient::isDefault(const std::string& key) {
  return forwardInvocation("isDefault:", {Value(key)}).boolValue();
}
bool QAVGlobalSettingsClient::persistBlob(const Value& data, const std::string& key, const Value& sender) {
  // Unlike the setters above, this passes the boolean of the reply back, so the caller can see the
  // reported outcome.
  return forwardInvocation("persistBlob:forKey:sender:", {data, Value(key), sender}).boolValue();
}
Value QAVGlobalSettingsClient::persistedBlobForKey(const std::string& key) {
  return forwardInvocation("persistedBlobForKey:", {Value(key)});
}
void QAVGlobalSettingsClient::deletePersistedBlobForKey(const std::string& key) {
  // Takes no sender, unlike removeObjectForKey(), and drops the reply, so the caller learns
  // nothing of the outcome from it.
  forwardInvocation("deletePersistedBlobForKey:", {Value(key)});
}
Value QAVGlobalSettingsClient::persistedBlobKeys() { return forwardInvocation("persistedBlobKeys", {}); }
