#pragma once

#include "configd/settings/QAVGlobalSettings.h"

namespace configd {

// Stores the SHA-256 of the machine's serial number, 64 lower-case
// hexadecimal characters, under "EndpointSerialNumber" of `common`, silently.
// Without a serial number the key keeps what it holds.
void storeEndpointSerialNumber(QAVGlobalSettings& common);

}  // namespace configd
