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

// A 4xx other than 401 and 407, or a body that broke off after a 2xx head: a
// stream_exception as before, which also keeps the status.
class http_stream_error : public stream_exception {
 public:
  http_stream_error(const std::wstring& url, long status);
  long status() const noexcept { return status_; }

 private:
  long status_;
};

// Appends what happened on the wire ("HTTP 503 from <host> for <path>") to
// the message of an exception of this file.
void tell_http_fault(exception& error, const std::string& fault);

// Inside a catch block: rethrows the failures a reader must hear of even
// where a read may otherwise fail quietly (authentication, proxy
// authentication, server, gateway and other HTTP faults, digests, download
// bounds); returns for any other exception.
void rethrow_if_told_fault();

}  // namespace bramble
