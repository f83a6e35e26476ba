/*
 * Derives a password from the machine's serial number by appending two fixed numbers, hashing the
 * text and keeping the start of the digest, so the same serial gives the same password again.
 */
#include "support/keychainpassword/QAVKeychainPasswordGenerator.h"

#include <charconv>

#include "foundation/extensions/StringExtensions.h"
#include "platform/system/MachineSerial.h"

namespace support {

namespace {

// Both numbers are part of the hashed text; changing a digit changes every derived password.
constexpr double kFirstFixedNumber = 37.6154;
constexpr double kSecondFixedNumber = 108.4932;

// C "%f" (six digits after the point), always with a "." whatever the locale.
std::string fixedSix(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  // std::to_chars writes no terminating zero, so the end pointer sets the length: 37.6154 gives
  // the nine characters "37.615400".
  return std::string(buffer, result.ptr);
}

}  // namespace

std::optional<std::string> QAVKeychainPasswordGenerator::machineSerialNumber() {
  return platform::machineSerial();
}

std::string QAVKeychainPasswordGenerator::generateKeychainPasswordForSerialNumber(
    const std::optional<std::string>& serialNumber) {
  std::string text =
      serialNumber.value_or("(null)") + fixedSix(kFirstFixedNumber) + fixedSix(kSecondFixedNumber);
  return foundation::NSStringExtensions::sha256Hash(text);
}

std::string QAVKeychainPasswordGenerator::generateKeychainPassword() {
  return generateKeychainPasswordForSerialNumber(machineSerialNumber()).substr(0, kQMEKeychainPasswordLength);
}

}  // namespace support
