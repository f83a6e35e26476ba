/*
 * Turns passwords into keychain keys, remembers those keys for the life of the process, and seals
 * and opens data with them. A password is stretched into an encryption half and a check half, and
 * a hash of the check half is the verifier that tells a right password from a wrong one.
 * keyForPassword asks the mutex-guarded cache first and derives only on a miss. Failing to get
 * random bytes, derive or seal throws, while data that does not open gives an empty result.
 */
#include "platform/keychain/KeychainCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>

#include "platform/codec/OpenSsl.h"
#include "platform/core/Mutex.h"

namespace platform::keychainfile {
namespace {

constexpr std::size_t kTagSize = 16;

template <std::size_t N>
std::array<std::uint8_t, N> randomArray() {
  std::array<std::uint8_t, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1) throw std::runtime_error("no random bytes");
  return bytes;
}

Digest sha256(std::span<const std::uint8_t> bytes) {
  Digest digest{};
  SHA256(bytes.data(), bytes.size(), digest.data());
  return digest;
}

// The cache keeps no password: entries are found by a keyed digest of it,
// under a secret of this process.
Digest passwordTag(std::string_view password) {
  // Drawn once, at the first call, and then constant: a tag computed later must equal the one
  // stored with a cache entry.
  static const Digest secret = randomArray<32>();
  Digest tag{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(password.data()), password.size(), tag.data(), &length);
  return tag;
}

struct CachedKey {
  KeyOwner owner;
  Digest password{};
  KeychainKey key;
};

bool sameFile(const KeyOwner& a, const KeyOwner& b) {
  // Salt, iterations and verifier count as well as the path, so a keychain made anew at an old
  // path does not get the previous file's key.
  return a.path == b.path && a.salt == b.salt && a.iterations == b.iterations && a.verifier == b.verifier;
}

// Derived keys of this process, newest first; a few files and passwords at most.
class KeyCache {
 public:
  static KeyCache& shared() {
    static KeyCache* cache = new KeyCache;  // never destroyed: unlocks may run during exit
    return *cache;
  }

  std::optional<KeychainKey> find(const KeyOwner& owner, const Digest* password) {
    MutexLock lock(mutex_);
    for (const CachedKey& entry : entries_) {
      // A null password accepts the newest entry for the file, which is what cachedKey relies on.
      // The key is returned as a copy, so it stays usable after the mutex is released.
      if (sameFile(entry.owner, owner) && (!password || entry.password == *password)) return entry.key;
    }
    return std::nullopt;
  }

  void add(const KeyOwner& owner, const Digest& password, const KeychainKey& key) {
    MutexLock lock(mutex_);
    // Drops the entry this one replaces, even if its salt differs, as after a file was recreated
    // with the same password. Entries for other passwords on the path stay.
    std::erase_if(entries_,
                  [&](const CachedKey& e) { return e.owner.path == owner.path && e.password == password; });
    entries_.push_front(CachedKey{owner, password, key});
    // Each call adds one entry, so removing one is enough: the 33rd pushes out the entry added
    // longest ago. Look-ups do not change the order.
    if (entries_.size() > kCapacity) entries_.pop_back();
  }

  void clear() {
    MutexLock lock(mutex_);
    entries_.clear();
  }

 private:
  static constexpr std::size_t kCapacity = 32;
  Mutex mutex_;
  std::deque<CachedKey> entries_ QX_GUARDED_BY(mutex_);
};

}  // namespace

KeychainKey::~KeychainKey() {
  // A plain memset just before destruction could be optimised away; OPENSSL_cleanse is not. Each
  // copy of a key wipes its own bytes.
  OPENSSL_cleanse(encryption.data(), encryption.size());
  OPENSSL_cleanse(check.data(), check.size());
}

Digest KeychainKey::verifier() const { return sha256(check); }

Salt randomSalt() { return randomArray<16>(); }
Nonce randomNonce() { return randomArray<12>(); }

KeychainKey deriveKey(std::string_view password, const Salt& salt, std::uint32_t iterations) {
  // PBKDF2 fills 64 bytes: 0 to 31 become the encryption key, 32 to 63 the check value. The same
  // password, salt and iteration count give the same key again.
  std::array<std::uint8_t, 64> derived{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(derived.size()), derived.data()) != 1) {
    throw std::runtime_error("key derivation failed");
  }
  KeychainKey key;
  std::copy_n(derived.begin(), 32, key.encryption.begin());
  std::copy_n(derived.begin() + 32, 32, key.check.begin());
  OPENSSL_cleanse(derived.data(), derived.size());
  return key;
}

std::optional<KeychainKey> keyForPassword(const KeyOwner& owner, std::string_view password) {
  const Digest tag = passwordTag(password);
  if (auto key = KeyCache::shared().find(owner, &tag)) return key;
  KeychainKey key = deriveKey(password, owner.salt, owner.iterations);
  // A wrong password stops here and is not cached, so trying it again costs a full derivation.
  if (key.verifier() != owner.verifier) return std::nullopt;
  KeyCache::shared().add(owner, tag, key);
  return key;
}

void rememberKey(const KeyOwner& owner, std::string_view password, const KeychainKey& key) {
  KeyCache::shared().add(owner, passwordTag(password), key);
}

std::optional<KeychainKey> cachedKey(const KeyOwner& owner) {
  return KeyCache::shared().find(owner, nullptr);
}

void forgetKeys() { KeyCache::shared().clear(); }

Data seal(const KeychainKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated,
          std::span<const std::uint8_t> plain) {
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  // The result is the ciphertext followed by its tag, so 100 plain bytes become 116. GCM requires
  // that a nonce is not used twice with one key.
  Data out(plain.size() + kTagSize);
  int length = 0;
  int total = 0;
  // The update with a null output feeds in the associated data, which is authenticated but not
  // encrypted; it has to come before the plaintext.
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.encryption.data(), nonce.data()) !=
          1 ||
      EVP_EncryptUpdate(context.get(), nullptr, &length, associated.data(),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &length, plain.data(), static_cast<int>(plain.size())) !=
          1) {
    throw std::runtime_error("sealing failed");
  }
  total = length;
  if (EVP_EncryptFinal_ex(context.get(), out.data() + total, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + total + length) != 1) {
    throw std::runtime_error("sealing failed");
  }
  out.resize(total + length + kTagSize);
  return out;
}

std::optional<Data> open(const KeychainKey& key, const Nonce& nonce, std::span<const std::uint8_t> associated,
                         std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kTagSize) return std::nullopt;
  const std::size_t cipherSize = sealed.size() - kTagSize;
  CipherCtxPtr context(EVP_CIPHER_CTX_new());
  // The spare 16 bytes keep the buffer non-empty even when the input is a tag alone; the resize at
  // the end cuts them off.
  Data plain(cipherSize + 16);
  int length = 0;
  if (!context ||
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.encryption.data(), nonce.data()) !=
          1 ||
      EVP_DecryptUpdate(context.get(), nullptr, &length, associated.data(),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed.data(), static_cast<int>(cipherSize)) !=
          1) {
    return std::nullopt;
  }
  int total = length;
  Data tag(sealed.end() - kTagSize, sealed.end());
  // The tag must be set before the final call, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so on failure they are wiped and not returned.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context.get(), plain.data() + total, &length) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  plain.resize(total + length);
  return plain;
}

}  // namespace platform::keychainfile
