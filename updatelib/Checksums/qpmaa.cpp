/*
 * Computes a keyed checksum over a byte stream in blocks of eight. Input bytes are XORed into the
 * block, and each full block is enciphered in place before the next one is mixed in. Call
 * qpmaa_init first, then feed bytes in pieces of any size, then take the result with one of the
 * finalise functions.
 */
#include "updatelib/Checksums/qpmaa.h"

#include <cstring>

namespace {

std::uint64_t block_value(const qpmaa_state& state) {
  std::uint64_t value = 0;
  // Least significant byte first: block[0] = 0x01 and block[7] = 0x80 with zeros between give
  // 0x8000000000000001.
  for (int i = 7; i >= 0; --i) value = (value << 8) | state.context.block[i];
  return value;
}

}  // namespace

void qpmaa_init(qpmaa_state& state, std::string_view key) {
  state.count = 0;
  std::memset(state.context.block, 0, sizeof state.context.block);
  std::memset(state.context.chain, 0, sizeof state.context.chain);
  credentialcoder::qpa_setk(state.context, key);
}

void qpmaa_byte(qpmaa_state& state, std::uint8_t byte) {
  state.context.block[state.count] ^= byte;
  // `count` stays within 0 to 7 between calls, which keeps the index above in range.
  if (++state.count == 8) {
    state.count = 0;
    credentialcoder::qpa_crypt(state.context, credentialcoder::qpa_encipher);
  }
}

void qpmaa_buffer(qpmaa_state& state, const void* data, std::size_t count) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t i = 0;
  // Up to a block boundary byte by byte, then whole blocks at once (the same
  // value: every eighth byte enciphers the block).
  while (i < count && state.count != 0) qpmaa_byte(state, bytes[i++]);
  // With 5 bytes pending and 20 new ones, 3 complete the block, 16 go through here and 1 stays
  // pending. `i` never exceeds `count`, so the subtraction cannot wrap.
  for (; count - i >= 8; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) state.context.block[k] ^= bytes[i + k];
    credentialcoder::qpa_crypt(state.context, credentialcoder::qpa_encipher);
  }
  while (i < count) qpmaa_byte(state, bytes[i++]);
}

std::uint32_t qpmaa_finalise32(qpmaa_state& state) {
  // Enciphers a partly filled block as if zeros had filled it; the result is then block[4] to
  // block[7].
  if (state.count != 0) credentialcoder::qpa_crypt(state.context, credentialcoder::qpa_encipher);
  return static_cast<std::uint32_t>(block_value(state) >> 32);
}

void qpmaa_finalise64(const qpmaa_state& state, std::uint64_t* out) { *out = block_value(state); }

std::uint64_t qpmaa_finalise2(qpmaa_state& state, std::uint64_t* out) {
  // Changes the state, so a second call gives a different value.
  for (int i = 0; i < 3; ++i) credentialcoder::qpa_crypt(state.context, credentialcoder::qpa_encipher);
  qpmaa_finalise64(state, out);
  return *out;
}
