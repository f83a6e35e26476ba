#pragma once

#include <openssl/evp.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/codec/OpenSsl.h"
#include "platform/value/Value.h"

// The AES-256 routines of the AES-hex form: AES-256-CBC with PKCS#7 padding,
// key and vector from EVP_BytesToKey (SHA-1, 5 rounds) over 32 bytes of key
// data and an 8-byte salt. Plain functions over a pair of cipher contexts,
// which the caller owns (AESContextPair).

// Both contexts, released when the pair goes (aes_cleanup releases them earlier).
struct AESContextPair {
  platform::CipherCtxPtr encrypt{EVP_CIPHER_CTX_new()};
  platform::CipherCtxPtr decrypt{EVP_CIPHER_CTX_new()};
};

// Derives key and vector from the key data and salt and sets both contexts
// up with them; 0, or -1 unless the derivation gives 32 key bytes.
int aes_init(const unsigned char* keyData, int keyDataLength, const unsigned char* salt,
             EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt);
// aes_init with the keychain key set (standard keychain passwords).
int aes_setup(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt);
// aes_init with the configuration key set (the update pre-configuration file).
int aes_setup_config(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt);

// Restarts the context with its key and vector and enciphers (deciphers)
// `*length` bytes; `*length` becomes the result's length. Nothing when the
// cipher fails, which for deciphering includes a last block whose padding
// does not hold (the text was not made with this key).
std::optional<platform::Data> aes_encrypt(EVP_CIPHER_CTX* encrypt, const unsigned char* bytes, int* length);
std::optional<platform::Data> aes_decrypt(EVP_CIPHER_CTX* decrypt, const unsigned char* bytes, int* length);

// Releases both contexts of the pair (wiping their keys).
void aes_cleanup(AESContextPair& pair);

// One whole AES-hex conversion with the key set that `setup` installs
// (aes_setup or aes_setup_config), on contexts of its own that it releases.
using AESSetup = int (*)(EVP_CIPHER_CTX* encrypt, EVP_CIPHER_CTX* decrypt);
// The lower-case hexadecimal text of the enciphered bytes of `text`; nothing
// when the cipher cannot be set up or fails.
std::optional<std::string> aesHexEncipher(AESSetup setup, std::string_view text);
// The deciphered bytes; nothing when the cipher cannot be set up or the
// bytes do not decipher (they were not made with this key set).
std::optional<platform::Data> aesDecipher(AESSetup setup, const platform::Data& cipher);
