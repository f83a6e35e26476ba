#pragma once

#include <cstddef>
#include <cstdint>

// The base64 codec of stored-credential texts, over buffers that the caller
// provides and sizes (standard alphabet, '=' padding, no line breaks).
namespace credentialcoder {

// Output size encode_base64 needs for `length` input bytes, terminating zero included.
constexpr std::size_t encoded_base64_size(std::size_t length) { return 4 * ((length + 2) / 3) + 1; }

// Writes 4 characters per started group of 3 bytes and a terminating zero;
// returns the number of characters. Length 0 writes nothing and returns 0.
std::size_t encode_base64(const std::uint8_t* input, char* output, std::size_t length);

// Turns each complete group of 4 characters into 3 bytes, ignores a trailing
// incomplete group and writes a terminating zero; returns 3 * (length / 4).
// '=' and every character outside the alphabet count as the value 0, so the
// bytes of a padded last group come out as zeros and are counted. `output`
// must hold 3 * (length / 4) + 1 bytes. Length 0 writes nothing and returns 0.
std::size_t decode_base64(const char* input, std::uint8_t* output, std::size_t length);

}  // namespace credentialcoder
