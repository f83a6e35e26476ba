#pragma once

#include <string>
#include <string_view>

#include "platform/value/Value.h"

// The hexadecimal categories of the AES-hex form.
namespace NSData_Conversion {
// Lower-case hexadecimal, two digits per byte; "" for no bytes.
std::string bytesToHex(const platform::Data& data);
}  // namespace NSData_Conversion

namespace NSString_Conversion {
// Reads the text two characters at a time, each pair as a hexadecimal number
// (its leading hexadecimal digits; none reads as 0), and appends the number's
// low byte; a trailing single character is ignored.
platform::Data hexToBytes(std::string_view text);
}  // namespace NSString_Conversion
