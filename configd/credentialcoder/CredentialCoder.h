#pragma once

#include <optional>
#include <string>
#include <string_view>

// Stored-credential text: the form in which update user names and passwords
// cross processes and sit in settings files. It is base64 of a big-endian
// 16-bit count of UTF-16 units, followed by the units (big-endian) padded with
// zeros to a multiple of 8 bytes and enciphered block by block, without
// chaining, with the qpa cipher under the credential key. The outside
// management agent writes the same format, so every byte is fixed.
namespace credentialcoder {

// Texts of this many UTF-16 units or more are not encoded.
inline constexpr std::size_t kMaxCredentialUnits = 1016;

// The built-in credential key and the installation setting that may replace
// it. The setting lives in a root-readable group of its own, never in the
// preference files beside the texts it protects.
inline constexpr std::string_view kDefaultQPAKey = "WK3M6PXZ";
inline constexpr std::string_view kCredentialSettingsGroup = "credentials";
inline constexpr std::string_view kQPAKeySetting = "QPAKey";

// The credential key: the installation setting when it holds exactly eight
// bytes, otherwise the built-in key (a key of another length would make texts
// no other program can read).
std::string credentialKey();

// Stored-credential text of a UTF-8 text, or "" for 1016 units or more.
std::string encryptString(std::string_view text);
std::string encryptString(std::string_view text, std::string_view key);

// The UTF-8 text of a stored-credential text; "" for none, the empty text and
// malformed input. Base64 of the right length that no encoder produced decodes
// to meaningless characters.
std::string decryptString(std::optional<std::string_view> text);
std::string decryptString(std::optional<std::string_view> text, std::string_view key);

}  // namespace credentialcoder
