#pragma once

// The clean-cache file's header cipher: AES-256 in CBC mode without padding,
// with a key built from a key text and a fixed initialisation vector.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/codec/OpenSsl.h"

struct crypto_ctx {
  platform::CipherCtxPtr cryptor;
  std::size_t pending = 0;  // bytes taken but not yet enciphered (short of a block)
};

// Builds the 32-byte key from the key text (its bytes repeated from the
// start as often as needed) and sets the context up; operation 0 enciphers,
// 1 deciphers. 0, or -1 after a log line.
int crypto_init(crypto_ctx* context, int operation, std::string_view keyText);
int crypto_init_encrypt(crypto_ctx* context, std::string_view keyText);
int crypto_init_decrypt(crypto_ctx* context, std::string_view keyText);
// The bytes produced into `output`, or -1 after a log line (also when
// `outputSize` cannot hold them).
long crypto_update(crypto_ctx* context, const void* input, std::size_t inputLength, void* output,
                   std::size_t outputSize);
// Finishes (input that is not a whole number of blocks fails) and releases
// the cipher. The bytes produced, or -1 after a log line.
long crypto_final(crypto_ctx* context, void* output, std::size_t outputSize);
std::size_t crypto_blocksize();
