/*
 * Supplies the two AES key sets and the standard keychain password, taking an installed setting
 * where there is one and a built-in value otherwise. Nothing is cached here, so each call looks
 * the settings up again.
 */
#include "configd/keychain/KeychainKeySets.h"

#include <algorithm>

#include "platform/settings/InstallSettings.h"

namespace configd {
namespace {

// Chosen once; stored passwords depend on them.
constexpr AESKeySet kBuiltInKeychainKeySet = {
    {0xb7, 0xdc, 0x32, 0x09, 0x1b, 0x62, 0x40, 0x2b, 0xe7, 0x35, 0x59, 0x69, 0x2a, 0xc4, 0xd5, 0x31,
     0xa1, 0x0f, 0x18, 0xd8, 0xf9, 0x6d, 0xf2, 0xfc, 0x41, 0x61, 0xbe, 0x1c, 0x26, 0x3d, 0x46, 0xe9},
    {0x7d, 0xf5, 0x15, 0x7d, 0x46, 0x3f, 0x80, 0x4a}};
constexpr AESKeySet kBuiltInConfigurationKeySet = {
    {0xd4, 0x7b, 0x59, 0x02, 0x87, 0x9f, 0x0b, 0x0a, 0x2b, 0x75, 0x47, 0x3b, 0x67, 0x8b, 0x05, 0xf2,
     0xa8, 0xfd, 0xdf, 0xe9, 0xef, 0x42, 0xa7, 0x48, 0x3a, 0x96, 0x33, 0xcc, 0x86, 0x9e, 0xc7, 0xfb},
    {0xbd, 0x08, 0xb4, 0xbe, 0xdf, 0xd1, 0x6c, 0x70}};

template <std::size_t N>
std::array<std::uint8_t, N> setting(const char* key, const std::array<std::uint8_t, N>& builtIn) {
  auto value = platform::installSetting(kCredentialsSettingsGroup, key);
  // The exact size also keeps the copy below inside the array: a 31-byte key entry is dropped
  // whole, not padded to 32.
  if (!value || value->size() != N) return builtIn;
  std::array<std::uint8_t, N> bytes{};
  std::copy(value->begin(), value->end(), bytes.begin());
  return bytes;
}

AESKeySet keySet(const char* keyData, const char* salt, const AESKeySet& builtIn) {
  // Key data and salt fall back separately, so a set can join an installed salt with built-in key
  // data.
  return AESKeySet{setting(keyData, builtIn.keyData), setting(salt, builtIn.salt)};
}

}  // namespace

AESKeySet keychainKeySet() {
  return keySet(kKeychainAESKeyDataSetting, kKeychainAESSaltSetting, kBuiltInKeychainKeySet);
}

AESKeySet configurationKeySet() {
  return keySet(kConfigurationAESKeyDataSetting, kConfigurationAESSaltSetting, kBuiltInConfigurationKeySet);
}

std::string standardKeychainPassword() {
  // Text of whatever length is taken here; only the key sets have a size rule.
  return platform::installSetting(kCredentialsSettingsGroup, kStandardKeychainPasswordSetting,
                                  kDefaultStandardKeychainPassword);
}

}  // namespace configd
