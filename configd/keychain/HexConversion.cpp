#include "configd/keychain/HexConversion.h"

#include "platform/codec/Hex.h"

namespace NSData_Conversion {

std::string bytesToHex(const platform::Data& data) { return platform::hexEncode(data); }

}  // namespace NSData_Conversion

namespace NSString_Conversion {

platform::Data hexToBytes(std::string_view text) {
  platform::Data bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    // A pair reads as far as its digits go: "7z" is 7, "z7" is 0.
    if (auto pair = platform::hexDecode(text.substr(i, 2))) {
      bytes.push_back(pair->front());
    } else if (auto high = platform::hexDecode(std::string("0") + text[i])) {
      bytes.push_back(high->front());
    } else {
      bytes.push_back(0);
    }
  }
  return bytes;
}

}  // namespace NSString_Conversion
