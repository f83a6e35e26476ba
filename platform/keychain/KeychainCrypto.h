#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "platform/value/Value.h"

// The keychain file's cryptography: the key derived from a password, the
// verifier that tells a wrong password from a damaged file, the seal of the
// content, and the process's cache of derived keys.
namespace platform::keychainfile {

using Salt = std::array<std::uint8_t, 16>;
using Nonce = std::array<std::uint8_t, 12>;
using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::uint32_t kDefaultIterations = 100000;
// A header may ask for more (a later version), not without bound.
inline constexpr std::uint32_t kMaximumIterations = 10000000;

// What PBKDF2 gives for a password: the content key and a check key whose
// digest the file keeps. Wiped when it goes.
struct KeychainKey {
  Digest encryption{};
  Digest check{};
  KeychainKey() = default;
  KeychainKey(const KeychainKey&) = default;
  KeychainKey& operator=(const KeychainKey&) = default;
  ~KeychainKey();
  Digest verifier() const;  // SHA-256 of the check key
};

// Where a key belongs: a file (its absolute path), its salt and iteration count.
struct KeyOwner {
  std::filesystem::path path;
  Salt salt{};
  std::uint32_t iterations = 0;
  Digest verifier{};
};

Salt randomSalt();
Nonce randomNonce();
KeychainKey deriveKey(std::string_view password, const Salt& salt, std::uint32_t iterations);

// The key of the password for that file: from the cache, else derived and
// kept when it matches the file's verifier; nothing when the password is wrong.
std::optional<KeychainKey> keyForPassword(const KeyOwner& owner, std::string_view password);
// Remembers a key just derived for a new file.
void rememberKey(const KeyOwner& owner, std::string_view password, const KeychainKey& key);
// Any key this process holds for the file (the event watcher reads with it).
std::optional<KeychainKey> cachedKey(const KeyOwner& owner);
void forgetKeys();

// AES-256-GCM: the cipher text followed by its 16-byte tag; opening answers
// nothing when the tag does not match.
Data seal(const KeychainKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated,
          std::span<const std::uint8_t> plain);
std::optional<Data> open(const KeychainKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated,
                         std::span<const std::uint8_t> sealed);

}  // namespace platform::keychainfile
