#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/distobj/QuarixDistantObject.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/value/Value.h"
#include "uiserver/alerts/AlertLog.h"

namespace uiserver {

// Names of the device-control daemon.
inline constexpr const char* kDCRequestServerName = "com.quarix.devctrl.distantobject.requestserver";
inline constexpr const char* kDCEventRequestProtocol = "DCEventRequestProtocol";
inline constexpr const char* kDCServerDidStartNotification = "com.quarix.devctrl.notification.serverdidstart";
inline constexpr const char* kDCEventNotification = "com.quarix.devctrl.notification.event";
inline constexpr const char* kDCNotificationSender = "com.quarix.devctrl.notification.sender";
inline constexpr const char* kDCTicketKey = "com.quarix.devctrl.notification.ticket";

// Registers the daemon's protocol with the process (once; any thread).
void registerDCEventRequestProtocol();

class QAVDCClient;

// Told of each batch of device events the daemon announced; on the main loop.
class QAVDeviceControlClientProtocol {
 public:
  virtual ~QAVDeviceControlClientProtocol() = default;
  virtual void deviceControlClient(QAVDCClient& client, const std::string& ticket) = 0;
};

// The tray's client of the device-control daemon: hands each announced
// ticket to its delegate and redeems tickets with the daemon. Made without
// retry. The event notification is observed on the main loop and counts
// only from trusted posters; `eventsForTicket` blocks on the daemon, so
// callers run it on `queue()` (serial: tickets are redeemed in arrival order)
// and never on the main loop.
class QAVDCClient : public QuarixDistantObject {
 public:
  // `loop` is where the delegate is told (the main loop).
  QAVDCClient(platform::RunLoop& loop, AlertLog log = diagnosticsAlertLog());
  ~QAVDCClient() override;

  static std::unique_ptr<QAVDCClient> QAVDClientWithDelegate(QAVDeviceControlClientProtocol* delegate,
                                                             platform::RunLoop& loop,
                                                             AlertLog log = diagnosticsAlertLog());

  QAVDeviceControlClientProtocol* delegate() const { return delegate_; }
  void setDelegate(QAVDeviceControlClientProtocol* delegate) { delegate_ = delegate; }

  void deviceEventNotification(const platform::Notification& notification);
  // The events stored under the ticket; nothing when the daemon has none or
  // cannot be reached (`recentException` then tells why).
  std::optional<platform::Array> eventsForTicket(const std::string& ticket);

  platform::SerialQueue& queue() { return *queue_; }

 private:
  AlertLog log_;
  QAVDeviceControlClientProtocol* delegate_ = nullptr;
  std::unique_ptr<platform::SerialQueue> queue_;
  platform::ObserverToken eventObserver_;
};

}  // namespace uiserver
