/*
 * Reads the machine's serial number and, when there is one, stores only its SHA-256 hash in the
 * given settings domain, never the number itself.
 */
#include "configd/policyd/EndpointSerialNumber.h"

#include "foundation/extensions/StringExtensions.h"
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"

namespace configd {

void storeEndpointSerialNumber(QAVGlobalSettings& common) {
  const auto serial = support::QAVKeychainPasswordGenerator::machineSerialNumber();
  // No serial and an empty one are treated alike, so the hash of an empty text is never stored.
  if (!serial || serial->empty()) return;
  common.setObject(platform::Value(foundation::NSStringExtensions::sha256Hash(*serial)),
                   "EndpointSerialNumber", platform::Value());
}

}  // namespace configd
