/*
 * Keeps one alert window for restricted devices, with a bullet for each device type met since it
 * opened. displayAlertForEvents starts a fresh list when the window is not visible, merges the
 * batch by type, picks title and text from the rights gathered so far, then has refreshWindow add
 * the administrator's message. closeAlert clears only the texts; the device list and rights last
 * until the next batch finds the window not visible.
 */
#include "uiserver/alerts/DeviceControlAlert.h"

#include "platform/text/Format.h"
#include "platform/text/Localization.h"

namespace uiserver {

using platform::text::localizedString;

namespace {

// A missing key reads as 0, which as a type gets the unknown name and as a right adds no bit.
int number(const platform::Value& event, const char* key) {
  const auto* value = event.find(key);
  return value ? value->intValue() : 0;
}

}  // namespace

QAVDeviceControlAlertController::QAVDeviceControlAlertController(platform::ui::Application& application)
    : window_(application, "QAVDeviceControlAlert") {
  window_.closeButton().setAction([this] { closeAlert(); });
}

// The phrases are lookup keys for the translations, so changing one here also means changing it
// there. Codes outside the five cases share the unknown name.
std::string QAVDeviceControlAlertController::localizedNameForDeviceType(int type) {
  switch (type) {
    case kDeviceTypeRemovable: return localizedString("Device control type removable storage");
    case kDeviceTypeSecureRemovable: return localizedString("Device control type secure removable storage");
    case kDeviceTypeWireless: return localizedString("Device control type wireless");
    case kDeviceTypeOptical: return localizedString("Device control type optical storage");
    case kDeviceTypeMobile: return localizedString("Device control type Mobile Device");
    default: return localizedString("Device control type unknown");
  }
}

// Events of types 1, 1 and 4 give {1: 2, 4: 1}; those without a type are counted under 0.
std::map<int, int> QAVDeviceControlAlertController::numberOfDeviceTypesInEvent(const platform::Array& events) {
  std::map<int, int> counts;
  for (const auto& event : events) ++counts[number(event, kDeviceTypeKey)];
  return counts;
}

void QAVDeviceControlAlertController::displayAlertForEvents(const platform::Array& events) {
  // Must run before the merge below, or devices and rights from an alert already closed would show
  // up in the new one.
  if (!window_.window().isVisible()) {
    alertedDevices_.clear();
    listedRights_ = 0;
  }
  int rights = 0;
  for (const auto& event : events) {
    const int type = number(event, kDeviceTypeKey);
    rights |= number(event, kDeviceRightKey);
    // Matching is by type code, not by name: types 3 and 5 make two entries although both are
    // shown as unknown. Entries keep the order in which their types first came.
    auto entry = std::find_if(alertedDevices_.begin(), alertedDevices_.end(),
                              [type](const DeviceEntry& e) { return e.deviceType == type; });
    if (entry != alertedDevices_.end())
      ++entry->deviceCount;
    else
      alertedDevices_.push_back({type, 1, rights});
  }
  listedRights_ |= rights;
  // Read-only alone says reading is allowed, bridging alone names no
  // device; any other mix lists every device as blocked.
  std::string title;
  std::string format;
  // Compared as a whole value, not tested as a bit: read-only (4) followed by a batch with
  // bridge-blocked (8) gives 12, which matches neither case and falls to the general text. So does
  // 0, when no event named a right.
  if (listedRights_ == kDeviceRightReadOnly) {
    title = "Write access blocked";
    format =
        "Your Mac has attempted to use devices of the following types listed below. Your organization's security "
        "policy only allows read access to these devices.\n%@";
  } else if (listedRights_ == kDeviceRightBridgeBlocked) {
    title = "Wireless Bridge access blocked";
    // This text has no %@, so the device list passed to it below does not appear.
    format =
        "Your Mac has attempted to enable wireless and ethernet connections simultaneously. Your organization's "
        "security policy only allows for one type of connection to the internet at a time.";
  } else {
    title = "Devices blocked";
    format =
        "Your Mac has attempted to use devices of the following types in ways that are not consistent with your "
        "organization's security policy:\n%@";
  }
  messageDeviceList_.clear();
  for (const auto& entry : alertedDevices_)
    messageDeviceList_ +=
        platform::text::formatString("\n\t• %@", {localizedNameForDeviceType(entry.deviceType)});
  // Translation comes before formatting, because the lookup key is the text with its %@ still in
  // place.
  bodyString_ = platform::text::formatString(localizedString(format), {messageDeviceList_});
  titleString_ = localizedString(title);
  window_.closeButton().setTitle(localizedString("Close"));
  if (!titleString_.empty() && !bodyString_.empty()) {
    refreshWindow();
    window_.show();
  }
}

void QAVDeviceControlAlertController::refreshWindow() {
  if (titleString_.empty() || bodyString_.empty()) return;
  window_.setTexts(titleString_, AlertWindow::appendMessage(bodyString_, customMessage_));
}

void QAVDeviceControlAlertController::closeAlert() {
  textBody_.clear();
  bodyString_.clear();
  titleString_.clear();
  window_.close();
}

}  // namespace uiserver
