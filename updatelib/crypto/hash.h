#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace crypto {

// A message digest fed in pieces. The operations are const: the digest state
// is mutable behind them, so a digest can be handed to readers that only
// observe what passes through them (the XML reader's tee).
class hash {
 public:
  virtual ~hash() = default;

  // Feeds `count` bytes.
  virtual void add_data(const char* data, std::int32_t count) const = 0;
  // Feeds the stream to its end; the stream is left failed.
  virtual void add_data(std::istream& stream) const = 0;
  // Finishes the digest and compares it with the expected text exactly,
  // throwing crypto::hash_exception on a mismatch.
  virtual void check(const std::wstring& expected) const = 0;
  // Finishes the digest and returns it as text.
  virtual std::wstring digest_as_string() const = 0;
};

}  // namespace crypto
