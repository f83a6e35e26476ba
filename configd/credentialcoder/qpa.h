#pragma once

#include <cstdint>
#include <string_view>

// The qpa cipher: a 64-bit block cipher with an 8-byte key, eight Feistel
// rounds over four byte substitution tables. Stored-credential texts and the
// update library's keyed check value are both built on it, so its tables are
// a contract with every program that reads or writes those values.
namespace credentialcoder {

struct qpa_context {
  std::uint8_t chain[8];    // previous cipher block of a CBC run
  std::uint8_t block[8];    // the block qpa_crypt transforms in place
  std::uint8_t keys[4][8];  // row j: round-key byte j of each round, round r at position r
};

inline constexpr int qpa_encipher = 0;
inline constexpr int qpa_decipher = 1;

// Fills the round keys from the first eight bytes of the key; bytes missing
// from a shorter key count as zero. Leaves block and chaining value alone.
void qpa_setk(qpa_context& context, std::string_view key);

// qpa_setk, then a zero chaining value.
void qpa_init(qpa_context& context, std::string_view key);

// Enciphers (qpa_encipher) or deciphers (qpa_decipher) the context's block in place.
void qpa_crypt(qpa_context& context, int mode);

// CBC encryption / decryption of one 8-byte buffer in place. A null buffer
// resets the chaining value to zero.
void qpa_cbcenc(qpa_context& context, std::uint8_t* buffer);
void qpa_cbcdec(qpa_context& context, std::uint8_t* buffer);

// No key of this cipher counts as weak.
int qpa_isweak();

// Overwrites the whole context with zeros (not optimised away).
void qpa_sanitise(qpa_context& context);

}  // namespace credentialcoder
