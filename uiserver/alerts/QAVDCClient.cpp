/*
 * Connects the tray to the device-control daemon in two steps. A distributed notification brings a
 * ticket, which deviceEventNotification checks and hands to the delegate; eventsForTicket then
 * exchanges the ticket for the events by a remote call. The constructor registers the protocol
 * before the base class needs it and starts observing last.
 */
#include "uiserver/alerts/QAVDCClient.h"

#include <mutex>

#include "foundation/distobj/RemoteProtocol.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/TrustedPoster.h"

namespace uiserver {

void registerDCEventRequestProtocol() {
  static std::once_flag once;
  std::call_once(once, [] { registerRemoteProtocol({kDCEventRequestProtocol, {{"eventsForTicket:", false}}}); });
}

namespace {

// The protocol must be known before the base class is set up.
const char* registered(const char* protocol) {
  // Runs while the base class arguments are evaluated, the only point in the constructor that
  // comes before the base.
  registerDCEventRequestProtocol();
  return protocol;
}

}  // namespace

QAVDCClient::QAVDCClient(platform::RunLoop& loop, AlertLog log)
    : QuarixDistantObject(kDCRequestServerName, registered(kDCEventRequestProtocol),
                          std::string(kDCServerDidStartNotification)),
      log_(std::move(log)),
      queue_(std::make_unique<platform::SerialQueue>("com.quarix.uiserver.devicecontrol")) {
  // Comes after log_ and queue_ are set, since the handler logs and the delegate may use the
  // queue.
  eventObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kDCEventNotification, std::string(kDCNotificationSender)),
      [this](const platform::Notification& n) { deviceEventNotification(n); }, &loop);
}

QAVDCClient::~QAVDCClient() {
  // Removed first, so that no new ticket reaches the delegate while the queue is being taken down.
  eventObserver_.remove();
  // Work still queued may use this client.
  queue_.reset();
  stopObserving();
}

std::unique_ptr<QAVDCClient> QAVDCClient::QAVDClientWithDelegate(QAVDeviceControlClientProtocol* delegate,
                                                                 platform::RunLoop& loop, AlertLog log) {
  auto client = std::make_unique<QAVDCClient>(loop, std::move(log));
  client->setDelegate(delegate);
  return client;
}

void QAVDCClient::deviceEventNotification(const platform::Notification& notification) {
  // Another user could otherwise have the tray redeem tickets and raise
  // windows on this desktop.
  if (!platform::ui::isTrustedPoster(notification)) return;
  const auto* ticket = notification.userInfo.find(kDCTicketKey);
  if (!ticket || !ticket->isString() || ticket->asString()->empty()) return;
  // Without a delegate the ticket is dropped, not kept for one set later.
  if (!delegate_) return;
  log_(kUiServerLogTag, "QAVDC processing \"" + notification.name + "\" ticket \"" + *ticket->asString() + "\"");
  delegate_->deviceControlClient(*this, *ticket->asString());
}

std::optional<platform::Array> QAVDCClient::eventsForTicket(const std::string& ticket) {
  const auto answer = forwardInvocation("eventsForTicket:", {platform::Value(ticket)});
  // Keeps failure apart from an empty batch: an answer that is no array gives nothing, an empty
  // array comes back as an empty array.
  if (!answer.isArray()) return std::nullopt;
  return answer.arrayValue();
}

}  // namespace uiserver
