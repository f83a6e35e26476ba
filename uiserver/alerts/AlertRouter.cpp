/*
 * Turns notifications and redeemed tickets into alert windows, and supplies the settings reader
 * and ticket redeemer that work through the real daemons. On-access alerts go straight from the
 * notification to their panel. The two ticket kinds carry only a reference: the details are
 * fetched away from the main loop and posted back to it, where the window is shown. Those posted
 * blocks hold a weak reference to alive_ and do nothing once the router is gone. Alert type and
 * message are cached and read again only when a change notification names one of them.
 */
#include "uiserver/alerts/AlertRouter.h"

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/TrustedPoster.h"

namespace uiserver {

platform::xpc::Interface c2EventDetailsInterface() {
  return platform::xpc::Interface::withProtocol(kC2EventDetailsProtocol, {"eventsForTicket:withReply:"});
}

namespace {

class ConfigdAlertSettings : public AlertSettings {
 public:
  platform::Value commonValue(const std::string& key) override {
    auto client = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
    return client->stringForKey(key);
  }
  Messaging deviceControlMessaging() override {
    auto client = QAVGlobalSettingsClient::deviceControlSettingsClientWithDelegate(nullptr);
    Messaging messaging;
    messaging.enabled = client->boolForKey("MessagingDesktopEnabled");
    const auto message = client->stringForKey("MessagingDesktopMessage");
    if (message.isString()) messaging.message = *message.asString();
    // Looked at after both reads, and it overrides whatever boolForKey returned: when the daemon
    // cannot be asked, alerts stay on instead of vanishing silently.
    if (auto exception = client->recentException()) {
      messaging.enabled = true;
      messaging.failure = exception->what();
    }
    return messaging;
  }
};

std::optional<std::string> textOf(const platform::Value& value) {
  if (!value.isString()) return std::nullopt;
  return *value.asString();
}

}  // namespace

std::unique_ptr<AlertSettings> configdAlertSettings() { return std::make_unique<ConfigdAlertSettings>(); }

C2Redeemer xpcC2Redeemer(std::shared_ptr<foundation::QMEXPCClientHelper> helper) {
  // The captured shared pointer keeps the helper alive as long as any copy of the redeemer exists.
  return [helper](const std::string& ticket, std::function<void(std::optional<platform::Array>)> reply,
                  std::function<void(const std::string&)> error) {
    auto proxy = helper->remoteObjectProxyForService(kC2EventDetailsService, error);
    // Without a proxy no request goes out and reply is not called; the helper was given error to
    // report the reason.
    if (!proxy) return;
    proxy->send("eventsForTicket:withReply:", platform::xpc::Message{platform::Value(ticket)},
                [reply](platform::xpc::Message answer) {
                  const auto& events = answer.at(0);
                  // Anything but an array counts as an expired ticket. An empty array is still an
                  // answer and is passed on as one.
                  if (events.isArray())
                    reply(events.arrayValue());
                  else
                    reply(std::nullopt);
                });
  };
}

AlertRouter::AlertRouter(Setup setup)
    : application_(setup.application),
      settings_(std::move(setup.settings)),
      redeemC2_(std::move(setup.redeemC2)),
      updateThreatStatus_(std::move(setup.updateThreatStatus)),
      log_(setup.log),
      panel_(setup.application, setup.vvf, std::move(setup.hidden)),
      c3_(setup.application, setup.log),
      device_(setup.application),
      dcClient_(QAVDCClient::QAVDClientWithDelegate(this, setup.application.runLoop(), setup.log)) {
  panel_.setQuarantineInvocation(std::move(setup.openQuarantineManager));
  panel_.setResetIconInvocation([this] { resetOnAccessNotification(); });
  // Dereferences settings_, so Setup must carry a settings object. The values read here serve the
  // first alert even if no change notification ever comes.
  getAlertPreferences();
}

AlertRouter::~AlertRouter() {
  // Observers go first, so no further notification starts work during teardown. alive_ is declared
  // after the three windows and is therefore released before they are destroyed.
  alertObserver_.remove();
  settingsObserver_.remove();
  c2Observer_.remove();
  // Its queue may still hold a redemption that uses the settings.
  dcClient_.reset();
}

void AlertRouter::registerObservers() {
  auto& centre = platform::DistributedNotificationCenter::shared();
  auto& loop = application_.runLoop();
  // Handing over the loop makes the handlers run on it, which they need because they touch windows
  // and cached settings without a lock.
  alertObserver_ = centre.addObserver(
      platform::NotificationFilter(kOnAccessAlertNotification),
      [this](const platform::Notification& n) { onAccessNotification(n); }, &loop);
  settingsObserver_ = centre.addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [this](const platform::Notification& n) { handleGlobalSettingsDidChange(n); }, &loop);
  c2Observer_ = centre.addObserver(
      platform::NotificationFilter(kC2TicketNotification, std::string(kC2NotificationSender)),
      [this](const platform::Notification& n) { c2EventNotification(n); }, &loop);
}

void AlertRouter::onAccessNotification(const platform::Notification& notification) {
  // The record names a file and a threat: only root or this user may show it.
  if (!platform::ui::isTrustedPoster(notification)) return;
  // Only the exact string "N" silences the alert, and then the menu-bar status stays as it is too.
  // A null, "Y" or "n" lets it through.
  if (alertType_.isString() && *alertType_.asString() == "N") return;
  if (updateThreatStatus_) updateThreatStatus_(true);
  panel_.displayAlertForThreat(notification.userInfo, alertMessage_);
}

void AlertRouter::resetOnAccessNotification() {
  if (updateThreatStatus_) updateThreatStatus_(false);
}

void AlertRouter::getAlertPreferences() {
  alertType_ = settings_->commonValue("AlertType");
  // A value that is not a string becomes nullopt, so removing the setting also clears the cached
  // message.
  alertMessage_ = textOf(settings_->commonValue("AlertMessage"));
}

void AlertRouter::handleGlobalSettingsDidChange(const platform::Notification& notification) {
  if (!platform::ui::isTrustedPoster(notification)) return;
  const auto* key = notification.userInfo.find(QAVGlobalSettingsKeyModified);
  if (!key || !key->isString()) return;
  if (*key->asString() == "AlertMessage" || *key->asString() == "AlertType") getAlertPreferences();
}

platform::Array AlertRouter::alertedDeviceEvents(const platform::Array& events) {
  platform::Array kept;
  for (const auto& event : events) {
    if (!event.isDictionary()) continue;
    const auto* right = event.find(kDeviceRightKey);
    const auto* type = event.find(kDeviceTypeKey);
    // A missing right or type counts as 0. With a read-only right, a device of another type is
    // kept and an optical drive is dropped; a blocked optical drive is kept, since the type
    // matters only for read-only.
    const int r = right ? right->intValue() : 0;
    const int t = type ? type->intValue() : 0;
    if (r == kDeviceRightBlocked || r == kDeviceRightBridgeBlocked ||
        (r == kDeviceRightReadOnly && t != kDeviceTypeOptical))
      kept.push_back(event);
  }
  return kept;
}

void AlertRouter::deviceControlClient(QAVDCClient& client, const std::string& ticket) {
  // The daemon may be slow or hung: the main loop only waits for the answer.
  std::weak_ptr<int> alive = alive_;
  platform::RunLoopRef main = application_.runLoop().ref();
  AlertSettings* settings = settings_.get();
  // Both raw pointers are taken on the calling thread. The destructor's reset() clears dcClient_
  // before it deletes the client, so a queued block reading the member could find null instead of
  // the address it must compare with.
  QAVDCClient* own = dcClient_.get();
  client.queue().async([this, alive, main, settings, own, &client, ticket] {
    auto messaging = settings->deviceControlMessaging();
    if (messaging.failure)
      log_(kUiServerLogTag,
           "Caught exception while getting configd value for MessagingEnabled: " + *messaging.failure);
    // Checked before the request, so a ticket brought by another client is never redeemed through
    // it.
    if (&client != own) {
      log_(kUiServerLogTag, "Different QAVDCClient received");
      return;
    }
    auto events = client.eventsForTicket(ticket);
    main.post([this, alive, messaging = std::move(messaging), events = std::move(events)] {
      // Tested on the main loop, the thread that destroys the router, so the router cannot
      // disappear between the check and the call. Events are empty when the ticket gave no answer.
      if (alive.lock() && events) showDeviceEvents(messaging, *events);
    });
  });
}

void AlertRouter::showDeviceEvents(const AlertSettings::Messaging& messaging, const platform::Array& events) {
  // The ticket has been redeemed by now. With messaging off, or nothing kept, its events are
  // dropped and an alert already on screen is left alone.
  if (!messaging.enabled) return;
  auto kept = alertedDeviceEvents(events);
  if (kept.empty()) return;
  device_.setCustomMessage(messaging.message);
  device_.displayAlertForEvents(kept);
}

void AlertRouter::c2EventNotification(const platform::Notification& notification) {
  if (!platform::ui::isTrustedPoster(notification)) return;
  const auto* ticketValue = notification.userInfo.find(kC2TicketKey);
  const std::string ticket = ticketValue ? ticketValue->stringValue() : std::string();
  log_(kC2LogTag, "Received notification for C3 event(s) with ticket: " + ticket);
  if (!redeemC2_) return;
  std::weak_ptr<int> alive = alive_;
  platform::RunLoopRef main = application_.runLoop().ref();
  // A copy, because the callbacks may run on another thread after the router is gone. The error
  // callback uses nothing else and so needs no alive check.
  AlertLog log = log_;
  redeemC2_(
      ticket,
      [this, alive, main, log](std::optional<platform::Array> events) {
        // The reply comes on the connection's queue; the window and its
        // list belong to the main loop.
        main.post([this, alive, log, events = std::move(events)] {
          if (!alive.lock()) return;
          if (!events) {
            log(kC2LogTag, "unable to redeem ticket, ticket expired");
            return;
          }
          log(kC2LogTag, "Received details for " + std::to_string(events->size()) +
                             " C3 events: " + platform::Value(*events).description());
          c3_.displayAlertForEvents(*events);
        });
      },
      [log](const std::string& error) {
        log(kC2LogTag, "unable to redeem ticket, xpc event handler is invalid: " + error);
      });
}

}  // namespace uiserver
