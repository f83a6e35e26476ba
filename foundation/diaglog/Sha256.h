#pragma once

#include <cstdint>

// SHA-256 (FIPS 180-2) as the diagnostics handshake and the clean cache use it.
// The message length is kept in 32 bits, so one message must stay below 2^29 bytes.
struct sha256_ctx {
  uint32_t hashed;     // bytes hashed in whole blocks
  uint32_t pending;    // bytes waiting in the block buffer
  uint8_t block[128];  // room for the two blocks of the final padding
  uint32_t state[8];
};

void sha256_init(sha256_ctx* ctx);
void sha256_update(sha256_ctx* ctx, const void* data, uint32_t length);
void sha256_final(sha256_ctx* ctx, uint8_t digest[32]);
void sha256(const void* data, uint32_t length, uint8_t digest[32]);

// Lower-case hexadecimal SHA-256 of the bytes: as many whole digit pairs as fit
// the room (no terminating zero). Always returns 64.
uint32_t quarix_diagnostics_digest(char* output, uint32_t room, const void* data, uint32_t length);
