#pragma once

#include <optional>
#include <string>

namespace support {

// Length of the derived keychain password.
constexpr int kQMEKeychainPasswordLength = 12;

// The secure keychain's password, derived from the machine's serial number
// each time it is needed (nobody types it, nothing stores it).
class QAVKeychainPasswordGenerator {
 public:
  // The platform serial number (platform::machineSerial()), nothing when unreadable.
  static std::optional<std::string> machineSerialNumber();
  // Lower-case hex SHA-256 (64 characters) of "<serial>37.615400108.493200";
  // a missing serial number is written as "(null)", as the platform's
  // formatter writes an absent object.
  static std::string generateKeychainPasswordForSerialNumber(const std::optional<std::string>& serialNumber);
  // The first kQMEKeychainPasswordLength characters of the above for this machine.
  static std::string generateKeychainPassword();
};

}  // namespace support
