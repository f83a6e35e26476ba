#pragma once

#include <array>
#include <cstdint>
#include <string>

// The secrets of the daemon's keychains, installation settings of the
// root-only "credentials" group with the values built in as defaults:
// the two AES key sets of the AES-hex form and the standard keychain's
// fixed password.
namespace configd {

struct AESKeySet {
  std::array<std::uint8_t, 32> keyData{};
  std::array<std::uint8_t, 8> salt{};
};

inline constexpr const char* kCredentialsSettingsGroup = "credentials";
// Data entries of exactly 32 (key data) and 8 (salt) bytes; any other value
// falls back to the built-in one.
inline constexpr const char* kKeychainAESKeyDataSetting = "KeychainAESKeyData";
inline constexpr const char* kKeychainAESSaltSetting = "KeychainAESSalt";
// A contract with whoever writes the update pre-configuration file.
inline constexpr const char* kConfigurationAESKeyDataSetting = "ConfigurationAESKeyData";
inline constexpr const char* kConfigurationAESSaltSetting = "ConfigurationAESSalt";
inline constexpr const char* kStandardKeychainPasswordSetting = "StandardKeychainPassword";
inline constexpr const char* kDefaultStandardKeychainPassword = "Tolvek";

// The key set of the standard keychain's AES-hex passwords.
AESKeySet keychainKeySet();
// The key set of the update pre-configuration file's AES-hex passwords.
AESKeySet configurationKeySet();
std::string standardKeychainPassword();

}  // namespace configd
