#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Results of keychain operations, with the platform's numbers (callers
// compare and log them).
using KeychainStatus = std::int32_t;

inline constexpr KeychainStatus kKeychainSuccess = 0;
inline constexpr KeychainStatus kKeychainUnimplemented = -4;
inline constexpr KeychainStatus kKeychainIOError = -36;
inline constexpr KeychainStatus kKeychainParamError = -50;
// The password does not open the keychain.
inline constexpr KeychainStatus kKeychainAuthFailed = -25293;
inline constexpr KeychainStatus kKeychainNoSuchKeychain = -25294;
// The password opens the file but its content fails authentication (or it is no keychain).
inline constexpr KeychainStatus kKeychainInvalidKeychain = -25295;
inline constexpr KeychainStatus kKeychainDuplicateKeychain = -25296;
inline constexpr KeychainStatus kKeychainDuplicateItem = -25299;
inline constexpr KeychainStatus kKeychainItemNotFound = -25300;
inline constexpr KeychainStatus kKeychainInvalidReference = -25304;
// Locked keychain, or password data asked for by a program the item does not trust.
inline constexpr KeychainStatus kKeychainInteractionNotAllowed = -25308;

// A sentence for people.
std::string keychainStatusMessage(KeychainStatus status);

}  // namespace platform
