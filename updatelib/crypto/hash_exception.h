#pragma once

#include <stdexcept>
#include <string>

namespace crypto {

// Content that does not match its digest. The message is "Checksum error: "
// followed by the text (a name or the expected digest) narrowed per character.
class hash_exception : public std::runtime_error {
 public:
  explicit hash_exception(const std::wstring& text);
};

}  // namespace crypto
