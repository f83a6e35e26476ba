#pragma once

#include "platform/codec/OpenSsl.h"
#include "updatelib/crypto/hash.h"

namespace crypto {

// MD5 over OpenSSL. A generator gives one digest: once it is taken (by
// digest_as_string or check) no more data may be added.
class MD5_generator : public hash {
 public:
  MD5_generator();
  ~MD5_generator() override;
  MD5_generator(const MD5_generator&) = delete;
  MD5_generator& operator=(const MD5_generator&) = delete;

  void add_data(const char* data, std::int32_t count) const override;
  // Reads 4096 bytes at a time until the stream fails, without keeping them.
  void add_data(std::istream& stream) const override;
  // Compares with the expected text exactly: upper-case digits never match.
  void check(const std::wstring& expected) const override;
  // 32 lower-case hexadecimal digits.
  std::wstring digest_as_string() const override;

 private:
  platform::MdCtxPtr context_;
  mutable bool finished_ = false;
};

}  // namespace crypto
