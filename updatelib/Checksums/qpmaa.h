#pragma once

#include <cstdint>
#include <string_view>

#include "configd/credentialcoder/qpa.h"

// The keyed 32-bit check value recorded for every decoded file: a CBC-MAC
// over the qpa cipher with a zero starting block and no padding. One state
// makes one value, from qpmaa_init to one finalising call.

struct qpmaa_state {
  std::uint8_t count;                    // bytes mixed into the current block (0 to 7)
  credentialcoder::qpa_context context;  // key schedule and the running block
};

// The library's fixed key text. Recorded check values were made with it, so
// it never changes.
inline constexpr std::string_view qpmaa_library_key = "Fq8Lw2Tz";

// Count 0, a zero block, the key schedule from the 8-character key text.
void qpmaa_init(qpmaa_state& state, std::string_view key);

// Mix bytes in: each is XORed into the block at the count; every eighth
// byte enciphers the block.
void qpmaa_byte(qpmaa_state& state, std::uint8_t byte);
void qpmaa_buffer(qpmaa_state& state, const void* data, std::size_t count);

// The check value: pending bytes are enciphered once more (the positions
// past them keep the previous cipher block), then block bytes 4 to 7 are
// read as a little-endian number.
std::uint32_t qpmaa_finalise32(qpmaa_state& state);

// Block bytes 0 to 7 as a little-endian number, pending bytes not enciphered.
void qpmaa_finalise64(const qpmaa_state& state, std::uint64_t* out);

// Enciphers the block three times, then writes and returns it as qpmaa_finalise64 does.
std::uint64_t qpmaa_finalise2(qpmaa_state& state, std::uint64_t* out);
