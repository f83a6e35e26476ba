#pragma once

#include <cstdint>
#include <string>

#include "updatelib/bramble/retailer/exception.h"

// The failures of HTTP reads, thrown by the HTTP stream buffer.
namespace bramble {

// A server asked for credentials the library could not satisfy.
class authentication_error : public exception {
 public:
  explicit authentication_error(const std::string& url);
};

// A 401 that the stored credentials did not answer.
class http_authentication_error : public authentication_error {
 public:
  explicit http_authentication_error(const std::string& url);
};

// A 407 that the proxy credentials did not answer.
class proxy_authentication_error : public exception {
 public:
  explicit proxy_authentication_error(const std::string& url);
};

// No usable answer: the server could not be reached, gave no response, or
// answered 503 or a status outside the classes the library reads.
class http_server_exception : public exception {
 public:
  explicit http_server_exception(const std::wstring& url);
};

// A 5xx other than 503, from the server or a gateway on the way.
class gateway_error : public exception {
 public:
  explicit gateway_error(std::int32_t code);
  std::int32_t code() const noexcept { return code_; }

 private:
  std::int32_t code_;
};

}  // namespace bramble
