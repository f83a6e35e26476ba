#pragma once

#include <cstdint>

// Result codes of the code-signing checks, with the platform's values.
namespace platform::codesign {

constexpr int errSecSuccess = 0;
constexpr int errSecCSReqFailed = -67050;           // the requirement is not met
constexpr int errSecCSReqInvalid = -67052;          // the requirement text does not compile
constexpr int errSecCSBadResource = -67054;         // a sealed resource cannot be read
constexpr int errSecCSSignatureFailed = -67061;     // the code does not match its signature
constexpr int errSecCSUnsigned = -67062;            // no signature
constexpr int errSecCSNoSuchCode = -67065;          // no such running process
constexpr int errSecCSStaticCodeNotFound = -67068;  // no such file or bundle

// Flags of the validity checks.
constexpr uint32_t kSecCSDefaultFlags = 0;
constexpr uint32_t kSecCSCheckNestedCode = 8;

}  // namespace platform::codesign
