#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/value/Value.h"
#include "uiserver/alerts/AlertLog.h"
#include "uiserver/alerts/C3EventAlert.h"
#include "uiserver/alerts/DeviceControlAlert.h"
#include "uiserver/alerts/OnAccessAlertPanel.h"
#include "uiserver/alerts/QAVDCClient.h"

namespace foundation {
class QuarixVVF;
}

namespace uiserver {

// Notification and service names the router listens to and redeems with.
inline constexpr const char* kOnAccessAlertNotification = "com.quarix.oas.alert";
inline constexpr const char* kC2TicketNotification = "com.quarix.hbt.notification.ticket";
inline constexpr const char* kC2NotificationSender = "com.quarix.hbt.notification.sender";
inline constexpr const char* kC2TicketKey = "com.quarix.hbt.notification.ticket";
inline constexpr const char* kC2EventDetailsService = "com.quarix.hbt.c3eventdetails.servicename";
inline constexpr const char* kC2EventDetailsProtocol = "QMEC3EventDetailsProtocol";
platform::xpc::Interface c2EventDetailsInterface();

// The settings the alerts read from the configuration daemon.
class AlertSettings {
 public:
  virtual ~AlertSettings() = default;
  // Common settings "AlertType" and "AlertMessage" (null when absent).
  virtual platform::Value commonValue(const std::string& key) = 0;
  struct Messaging {
    bool enabled = true;
    std::optional<std::string> message;
    // The daemon could not be asked (messaging then counts as enabled).
    std::optional<std::string> failure;
  };
  // Device-control "MessagingDesktopEnabled" and "MessagingDesktopMessage";
  // called on the device-control client's queue, never on the main loop.
  virtual Messaging deviceControlMessaging() = 0;
};
// Through settings clients of the configuration daemon.
std::unique_ptr<AlertSettings> configdAlertSettings();

// Redeems a command-and-control ticket: `reply` gets the events (nothing
// when the ticket expired), or `error` the reason no request could be made.
// Either may run on any thread.
using C2Redeemer = std::function<void(const std::string& ticket,
                                      std::function<void(std::optional<platform::Array>)> reply,
                                      std::function<void(const std::string&)> error)>;
// Through the XPC client helper's connection to the event details service.
C2Redeemer xpcC2Redeemer(std::shared_ptr<foundation::QMEXPCClientHelper> helper);

// Routes outside events to the tray's three alert windows, which it owns
// with the device-control client: on-access detections, device-control
// tickets and command-and-control tickets. Only notifications from root or
// this user count. Main thread only, except where a member says otherwise.
class AlertRouter : public QAVDeviceControlClientProtocol {
 public:
  struct Setup {
    platform::ui::Application& application;
    const foundation::QuarixVVF& vvf;
    std::unique_ptr<AlertSettings> settings;
    C2Redeemer redeemC2;
    // The menu-bar item's alert state, and its quarantine manager command.
    std::function<void(bool)> updateThreatStatus;
    std::function<void()> openQuarantineManager;
    HiddenFileCheck hidden = systemHiddenFileCheck();
    AlertLog log = diagnosticsAlertLog();
  };
  explicit AlertRouter(Setup setup);
  ~AlertRouter() override;

  // Observes the on-access alert, settings change and ticket notifications
  // on the application's run loop.
  void registerObservers();

  void onAccessNotification(const platform::Notification& notification);
  void resetOnAccessNotification();
  void getAlertPreferences();
  void handleGlobalSettingsDidChange(const platform::Notification& notification);
  // Reads settings and redeems the ticket on the client's queue, then shows
  // the kept events on the main loop.
  void deviceControlClient(QAVDCClient& client, const std::string& ticket) override;
  void c2EventNotification(const platform::Notification& notification);

  OnAccessAlertPanel& onAccessAlertPanel() { return panel_; }
  C3EventAlertController& c3AlertController() { return c3_; }
  QAVDeviceControlAlertController& deviceAlertController() { return device_; }
  QAVDCClient& qavDCClient() { return *dcClient_; }
  const platform::Value& alertType() const { return alertType_; }
  const std::optional<std::string>& alertMessage() const { return alertMessage_; }

  // Which device events the alert shows: blocked, bridging, and read-only
  // except on optical drives.
  static platform::Array alertedDeviceEvents(const platform::Array& events);

 private:
  void showDeviceEvents(const AlertSettings::Messaging& messaging, const platform::Array& events);

  platform::ui::Application& application_;
  std::unique_ptr<AlertSettings> settings_;
  C2Redeemer redeemC2_;
  std::function<void(bool)> updateThreatStatus_;
  AlertLog log_;
  OnAccessAlertPanel panel_;
  C3EventAlertController c3_;
  QAVDeviceControlAlertController device_;
  platform::Value alertType_;
  std::optional<std::string> alertMessage_;
  // Work sent back to the main loop finds the router gone once this is released.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::unique_ptr<QAVDCClient> dcClient_;
  platform::ObserverToken alertObserver_;
  platform::ObserverToken settingsObserver_;
  platform::ObserverToken c2Observer_;
};

}  // namespace uiserver
