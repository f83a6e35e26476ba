#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "uiserver/alerts/AlertWindow.h"

namespace uiserver {

// Keys of a device event of the device-control daemon.
inline constexpr const char* kDeviceTypeKey = "com.quarix.devctrl.device.devicetype";
inline constexpr const char* kDeviceRightKey = "com.quarix.devctrl.device.right";

// Device types and rights (bits) of those events.
inline constexpr int kDeviceTypeRemovable = 1;
inline constexpr int kDeviceTypeSecureRemovable = 2;
inline constexpr int kDeviceTypeWireless = 4;
inline constexpr int kDeviceTypeOptical = 6;
inline constexpr int kDeviceTypeMobile = 10;
inline constexpr int kDeviceRightBlocked = 2;
inline constexpr int kDeviceRightReadOnly = 4;
inline constexpr int kDeviceRightBridgeBlocked = 8;

// The device-control alert window: lists the device types blocked or
// restricted while it stays open, with the administrator's message.
// Main thread only.
class QAVDeviceControlAlertController {
 public:
  struct DeviceEntry {
    int deviceType = 0;
    int deviceCount = 1;
    int deviceRestriction = 0;
  };

  explicit QAVDeviceControlAlertController(platform::ui::Application& application);

  void setCustomMessage(std::optional<std::string> message) { customMessage_ = std::move(message); }
  // Events already filtered by the server.
  void displayAlertForEvents(const platform::Array& events);
  void closeAlert();

  static std::string localizedNameForDeviceType(int type);
  static std::map<int, int> numberOfDeviceTypesInEvent(const platform::Array& events);

  AlertWindow& alertWindow() { return window_; }
  const std::vector<DeviceEntry>& alertedDevices() const { return alertedDevices_; }
  const std::string& titleString() const { return titleString_; }
  const std::string& bodyString() const { return bodyString_; }

 private:
  void refreshWindow();

  AlertWindow window_;
  std::string textBody_;
  std::optional<std::string> customMessage_;
  std::string bodyString_;
  std::string titleString_;
  std::vector<DeviceEntry> alertedDevices_;
  std::string messageDeviceList_;
  // The OR of the rights of every batch listed since the window opened:
  // the title and message speak for the whole list, not the latest batch.
  int listedRights_ = 0;
};

}  // namespace uiserver
