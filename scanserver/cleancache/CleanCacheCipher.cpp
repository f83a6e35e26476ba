/*
 * Runs an OpenSSL cipher context through set-up, update and finish. Set-up derives the key and
 * chooses the direction, update passes bytes through while `pending` tracks those still held back,
 * and finish gives the cipher up, so the context must be set up again before further use. Failures
 * are logged and answered with -1.
 */
#include "scanserver/cleancache/CleanCacheCipher.h"

#include <openssl/err.h>

#include <cstring>

#include "foundation/diaglog/Diagnostics.h"

namespace {

constexpr std::size_t kBlockSize = 16;
constexpr std::size_t kKeySize = 32;
// The initialisation vector is the first 16 bytes of this text.
constexpr char kVectorText[] = "Halcyon Shield Desk Guard Suite Packs";

// ERR_get_error takes the oldest entry off OpenSSL's queue; the mask keeps the number from turning
// negative as an int.
int lastError() { return static_cast<int>(ERR_get_error() & 0x7fffffff); }

}  // namespace

int crypto_init(crypto_ctx* context, int operation, std::string_view keyText) {
  if (!context) return -1;
  // Dropped first, so after a failed set-up crypto_update and crypto_final refuse the context.
  context->cryptor.reset();
  context->pending = 0;
  if (keyText.empty() || (operation != 0 && operation != 1)) {
    quarix_diagnostics("oas cache", "failed to create CCCryptor: %d\n", -4300);
    return -1;
  }
  unsigned char key[kKeySize];
  // The 8 bytes of "key text" are used four times over; of a text longer than 32 bytes, the first
  // 32 count.
  for (std::size_t i = 0; i < kKeySize; ++i) key[i] = static_cast<unsigned char>(keyText[i % keyText.size()]);
  platform::CipherCtxPtr cryptor(EVP_CIPHER_CTX_new());
  const bool made =
      cryptor &&
      EVP_CipherInit_ex(cryptor.get(), EVP_aes_256_cbc(), nullptr, key,
                        reinterpret_cast<const unsigned char*>(kVectorText), operation == 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(cryptor.get(), 0) == 1;
  // Wiped before the outcome is looked at, so both exits are covered.
  OPENSSL_cleanse(key, sizeof key);
  if (!made) {
    quarix_diagnostics("oas cache", "failed to create CCCryptor: %d\n", lastError());
    return -1;
  }
  context->cryptor = std::move(cryptor);
  return 0;
}

int crypto_init_encrypt(crypto_ctx* context, std::string_view keyText) {
  return crypto_init(context, 0, keyText);
}

int crypto_init_decrypt(crypto_ctx* context, std::string_view keyText) {
  return crypto_init(context, 1, keyText);
}

long crypto_update(crypto_ctx* context, const void* input, std::size_t inputLength, void* output,
                   std::size_t outputSize) {
  // OpenSSL takes the length as an int, hence the upper limit.
  if (!context || !context->cryptor || (inputLength && (!input || !output)) || inputLength > INT32_MAX) {
    quarix_diagnostics("oas cache", "CCCryptorUpdate failed: %d", -4300);
    return -1;
  }
  // Without padding only whole blocks come out.
  const std::size_t produced = (context->pending + inputLength) / kBlockSize * kBlockSize;
  // Refused before OpenSSL sees the input, so `pending` still holds and the call can be repeated.
  // With 10 bytes held and 10 more, 20 / 16 * 16 = 16 bytes need room.
  if (produced > outputSize) {
    quarix_diagnostics("oas cache", "CCCryptorUpdate failed: %d", -4301);
    return -1;
  }
  int written = 0;
  if (EVP_CipherUpdate(context->cryptor.get(), static_cast<unsigned char*>(output), &written,
                       static_cast<const unsigned char*>(input), static_cast<int>(inputLength)) != 1) {
    quarix_diagnostics("oas cache", "CCCryptorUpdate failed: %d", lastError());
    return -1;
  }
  context->pending = (context->pending + inputLength) % kBlockSize;
  return written;
}

long crypto_final(crypto_ctx* context, void* output, std::size_t outputSize) {
  if (!context || !context->cryptor) {
    quarix_diagnostics("oas cache", "CCCryptorFinal failed: %d", -4300);
    return -1;
  }
  // Moved into a local, so the cipher is released on every exit below.
  auto cryptor = std::move(context->cryptor);
  const bool partial = context->pending != 0;
  context->pending = 0;
  unsigned char rest[kBlockSize];
  int written = 0;
  if (partial || EVP_CipherFinal_ex(cryptor.get(), rest, &written) != 1) {
    quarix_diagnostics("oas cache", "CCCryptorFinal failed: %d", partial ? -4303 : lastError());
    return -1;
  }
  // Without padding nothing is left to write at this point, so a null output of size 0 will do.
  if (static_cast<std::size_t>(written) > outputSize) {
    quarix_diagnostics("oas cache", "CCCryptorFinal failed: %d", -4301);
    return -1;
  }
  if (written) std::memcpy(output, rest, static_cast<std::size_t>(written));
  return written;
}

std::size_t crypto_blocksize() { return kBlockSize; }
