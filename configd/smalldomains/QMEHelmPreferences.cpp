#include "configd/smalldomains/QMEHelmPreferences.h"

#include <chrono>

#include "configd/keychain/QAVKeychainItem.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"

using platform::Value;

namespace {

constexpr auto kAnnouncementDelay = std::chrono::milliseconds(500);

// The one callback of the process, as the platform's keychain callbacks are.
struct RegisteredCallback {
  platform::Mutex mutex;
  platform::KeychainCallback callback QX_GUARDED_BY(mutex);
};

RegisteredCallback& registered() {
  static RegisteredCallback* callback = new RegisteredCallback;  // never destroyed: removed at shutdown
  return *callback;
}

}  // namespace

platform::Dictionary QMEHelmPreferences::defaultHelmPreferences() {
  return {{"QMEHelmPollingInterval", Value(100)},
          {"QMEHelmEnableMsgTrails", Value(false)},
          {"QMEHelmShowCertsInMsgTrails", Value(false)},
          {"QMEHelmPreferDomainName", Value(false)}};
}

int HelmKeychainCallback(const platform::KeychainEvent& event) {
  const Value label = QAVKeychainItem::getKeychainAttribute(platform::KeychainAttribute::Label, &event.item);
  if (label != Value(kHelmEndpointCredentialsLabel)) return 0;
  // Later on the loop instead of sleeping on it, so requests keep being served.
  platform::RunLoop::current().postAfter(kAnnouncementDelay, [] {
    const Value sender(kHelmKeychainSender);
    QAVGlobalSettings::announce(QAVGlobalSettingsDidChangeNotification, "QMEHelmEndpointId",
                                QAVGlobalSettingsValueModified, sender);
    QAVGlobalSettings::announce(QAVGlobalSettingsDidChangeNotification, "QMEHelmEndpointPassword",
                                QAVGlobalSettingsValueModified, sender);
  });
  return 0;
}

void QMEHelmPreferences::registerKeychainCallback() {
  RegisteredCallback& state = registered();
  platform::MutexLock lock(state.mutex);
  state.callback = platform::addKeychainCallback(
      platform::kKeychainUpdateEventMask | platform::kKeychainDeleteEventMask,
      [](const platform::KeychainEvent& event) { HelmKeychainCallback(event); });
  // Events are seen for keychains this process has unlocked: make sure the
  // daemon's own are among them.
  if (!QAVKeychainItem::keychain()) {
    QAVKeychainItem::openKeychain();
    QAVKeychainItem::closeKeychain();
  }
}

void QMEHelmPreferences::removeKeychainCallback() {
  RegisteredCallback& state = registered();
  platform::MutexLock lock(state.mutex);
  state.callback.remove();
}
