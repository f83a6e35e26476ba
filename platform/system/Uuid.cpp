#include "platform/system/Uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/codec/Hex.h"

namespace platform {

std::array<uint8_t, 16> makeUuidBytes() {
  std::array<uint8_t, 16> bytes{};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No kernel randomness (very old kernel or seccomp): fall back to the
      // library's device, which is still not predictable across processes.
      std::random_device device;
      for (; done < bytes.size(); ++done) bytes[done] = static_cast<uint8_t>(device());
      break;
    }
    done += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string uuidString(const std::array<uint8_t, 16>& bytes) {
  std::string out = hexEncode(bytes, HexCase::upper);
  for (size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

std::string makeUuidString() { return uuidString(makeUuidBytes()); }

std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else {
      digits += text[i];
    }
  }
  auto decoded = hexDecode(digits);
  if (!decoded) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return bytes;
}

}  // namespace platform
