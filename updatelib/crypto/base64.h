#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crypto {

// Base64 on one line, '=' padded; an empty vector gives an empty text.
std::string base64_encode(const std::vector<std::uint8_t>& bytes);

// Decodes base64, skipping every byte outside the alphabet and '=' (line
// breaks, blanks). Throws std::runtime_error "Could not decode64 string
// <input>\n" when what is left is not whole groups of valid base64. An empty
// text gives an empty vector.
std::vector<std::uint8_t> base64_decode(const std::string& text);

}  // namespace crypto
