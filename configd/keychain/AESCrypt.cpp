/*
 * Enciphers and deciphers bytes with AES-256-CBC on OpenSSL contexts. A setup function takes a key
 * set, derives one key and vector from it and loads them into both contexts of a pair; after that,
 * run does the work in either direction. Because run restarts the context on each call, one setup
 * can serve several conversions. The two conversions at the end build their own pair, call the
 * setup first and stop if it does not return 0.
 */
#include "configd/keychain/AESCrypt.h"

#include <openssl/crypto.h>

#include "configd/keychain/HexConversion.h"
#include "configd/keychain/KeychainKeySets.h"

namespace {

constexpr int kRounds = 5;

int setupWith(const configd::AESKeySet& keySet, EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) {
  return aes_init(keySet.keyData.data(), static_cast<int>(keySet.keyData.size()), keySet.salt.data(), encrypt,
                  decrypt);
}

std::optional<platform::Data> run(EVP_CIPHER_CTX* context, bool encrypting, const unsigned char* bytes,
                                  int* length) {
  // A null pointer is accepted only together with length 0.
  if (!context || !length || *length < 0 || (*length > 0 && !bytes)) return std::nullopt;
  // Leaves room for the padding block; the excess is cut off once the real length is known.
  platform::Data out(static_cast<std::size_t>(*length) + EVP_MAX_BLOCK_LENGTH + 1);
  int written = 0;
  int last = 0;
  // Null cipher, key and vector: the same ones again, from the start.
  if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nullptr, encrypting ? 1 : 0) != 1 ||
      EVP_CipherUpdate(context, out.data(), &written, bytes, *length) != 1 ||
      EVP_CipherFinal_ex(context, out.data() + written, &last) != 1) {
    // A failed run may already have written deciphered bytes here, so they are wiped before the
    // memory is freed.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // Enciphering 20 bytes: the update writes 16, the final call pads the remaining 4 to 16, so 32
  // are kept.
  out.resize(static_cast<std::size_t>(written + last));
  *length = written + last;
  return out;
}

}  // namespace

int aes_init(const unsigned char* keyData, int keyDataLength, const unsigned char* salt,
             EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) {
  unsigned char key[32];
  unsigned char iv[16];
  int size = EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha1(), salt, keyData, keyDataLength, kRounds, key, iv);
  int status = -1;
  if (size == 32 && encrypt && decrypt &&
      EVP_EncryptInit_ex(encrypt, EVP_aes_256_cbc(), nullptr, key, iv) == 1 &&
      EVP_DecryptInit_ex(decrypt, EVP_aes_256_cbc(), nullptr, key, iv) == 1) {
    status = 0;
  }
  // The contexts hold their own copies by now; the stack copies are wiped on success and failure
  // alike.
  OPENSSL_cleanse(key, sizeof key);
  OPENSSL_cleanse(iv, sizeof iv);
  return status;
}

int aes_setup(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) {
  return setupWith(configd::keychainKeySet(), encrypt, decrypt);
}

int aes_setup_config(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt) {
  return setupWith(configd::configurationKeySet(), encrypt, decrypt);
}

std::optional<platform::Data> aes_encrypt(EVP_CIPHER_CTX* encrypt, const unsigned char* bytes, int* length) {
  return run(encrypt, true, bytes, length);
}

std::optional<platform::Data> aes_decrypt(EVP_CIPHER_CTX* decrypt, const unsigned char* bytes, int* length) {
  return run(decrypt, false, bytes, length);
}

void aes_cleanup(AESContextPair& pair) {
  // Both pointers are null afterwards, and run answers a null context with nothing.
  pair.encrypt.reset();
  pair.decrypt.reset();
}

std::optional<std::string> aesHexEncipher(AESSetup setup, std::string_view text) {
  AESContextPair contexts;
  if (setup(contexts.encrypt.get(), contexts.decrypt.get()) != 0) return std::nullopt;
  int length = static_cast<int>(text.size());
  auto cipher =
      aes_encrypt(contexts.encrypt.get(), reinterpret_cast<const unsigned char*>(text.data()), &length);
  if (!cipher) return std::nullopt;
  return NSData_Conversion::bytesToHex(*cipher);
}

std::optional<platform::Data> aesDecipher(AESSetup setup, const platform::Data& cipher) {
  AESContextPair contexts;
  if (setup(contexts.encrypt.get(), contexts.decrypt.get()) != 0) return std::nullopt;
  int length = static_cast<int>(cipher.size());
  return aes_decrypt(contexts.decrypt.get(), cipher.data(), &length);
}
