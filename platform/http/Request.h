#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// An HTTP request and what answers it: the response head or an error, as the
// platform's URL loading reports them.
namespace platform::http {

struct Header {
  std::string name;
  std::string value;  // may be empty: the header is then sent with no value
};

// The platform's cache policies. This client keeps no cache, so every policy
// loads from the origin; the field records what the caller asked for.
enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

struct Request {
  std::string method = "GET";
  std::string url;              // http or https
  std::vector<Header> headers;  // sent in this order
  std::string body;             // sent when not empty (or for PUT and POST)
  CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
  // The longest the connection may stay idle (connecting, or with no byte
  // moving either way) before it fails with kURLErrorTimedOut.
  std::chrono::milliseconds timeoutInterval{std::chrono::seconds(60)};

  // The first header of that name, in any letter case.
  const Header* header(std::string_view name) const;
};

struct Response {
  bool isHttp = true;  // this client only makes HTTP responses
  long statusCode = 0;
  std::vector<Header> headers;
  std::string url;

  const Header* header(std::string_view name) const;
  // One line for logs: "<HTTP response: 200 https://host/path>".
  std::string description() const;
};

// The platform's URL-loading error domain and the codes this client reports.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
inline constexpr long kURLErrorUnknown = -1;
inline constexpr long kURLErrorCancelled = -999;
inline constexpr long kURLErrorBadURL = -1000;
inline constexpr long kURLErrorTimedOut = -1001;
inline constexpr long kURLErrorUnsupportedURL = -1002;
inline constexpr long kURLErrorCannotFindHost = -1003;
inline constexpr long kURLErrorCannotConnectToHost = -1004;
inline constexpr long kURLErrorNetworkConnectionLost = -1005;
inline constexpr long kURLErrorHTTPTooManyRedirects = -1007;
inline constexpr long kURLErrorBadServerResponse = -1011;
inline constexpr long kURLErrorSecureConnectionFailed = -1200;
inline constexpr long kURLErrorServerCertificateUntrusted = -1202;

struct Error {
  std::string domain = kURLErrorDomain;
  long code = kURLErrorUnknown;
  std::string localizedDescription;
  std::string failingURL;
  std::string underlyingError;  // libcurl's own text, when it gave one

  // The platform's form: Error Domain=D Code=C "text" UserInfo={...}
  std::string description() const;
};

// The error of a code with its standard text.
Error makeError(long code, std::string failingURL = {}, std::string underlying = {});

}  // namespace platform::http
