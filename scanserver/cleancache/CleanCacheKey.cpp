#include "scanserver/cleancache/CleanCacheKey.h"

#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/Utf8.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/MachineSerial.h"

namespace {

constexpr const char* kGroup = "cleancache";

// The machine's serial number, or the placeholder when it has none.
std::string machineSerialNumber() {
  if (auto serial = platform::machineSerial(); serial && !serial->empty()) return *serial;
  quarix_diagnostics("oas cache",
                     "Hardware serial number is unset; system motherboard was repaired/replaced.");
  return platform::installSetting(kGroup, "SerialPlaceholder", "QX-NO-SERIAL-NUMBER");
}

}  // namespace

std::string constructPassword() {
  std::string text = machineSerialNumber() + "/" + platform::installSetting(kGroup, "KeyMaker", "Quarix") +
                     " " + platform::installSetting(kGroup, "KeyProduct", "Anti-Virus Clean Cache");
  // Bytes that are no UTF-8 become "?"; the text is cut to whole characters.
  text = platform::wellFormedUtf8(text, "?");
  if (text.size() > kMaxKeyTextLength) {
    text.resize(kMaxKeyTextLength);
    text.resize(text.size() - platform::truncatedUtf8Tail(text));
  }
  return text;
}
