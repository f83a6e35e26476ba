#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/Curl.h"
#include "platform/http/Request.h"

// The pieces of a libcurl exchange that every client of this folder builds and
// reads the same way: the target of a URL, the request's header lines and the
// lines of a response head.
namespace platform::http {

struct Target {
  std::string scheme;  // "http" or "https"
  std::string host;    // without the brackets of an IPv6 literal
  int port = 0;        // the scheme's default when the URL names none
  std::string path;    // the request line's target: path and query, as sent
};

// The target of an absolute http or https URL; nothing for any other text.
std::optional<Target> httpTarget(const std::string& url);

bool sameHeaderName(std::string_view a, std::string_view b);

// A header that can be sent as it is: a token name, and a value without a
// line break or NUL.
bool isSendableHeader(const Header& header);

// Header lines for libcurl in the given order ("Name;" sends an empty value);
// libcurl's own "Expect: 100-continue" is suppressed unless the caller sends
// an Expect. Nothing when a header cannot be sent or memory runs out.
std::optional<HeaderList> headerLines(const std::vector<Header>& headers);

// The options every easy handle of this folder shares: the URL, http and
// https only, HTTP/1.1, no signals and no .netrc, the header lines, the
// connect time-out, TLS checked by `sslContext` (with libcurl's own peer and
// host checks) and never resumed, and the callbacks, all given `data`.
struct EasyCallbacks {
  curl_ssl_ctx_callback sslContext;
  curl_write_callback header;
  curl_write_callback body;
  void* data;
};
void setCommonOptions(CURL* easy, const std::string& url, curl_slist* headers,
                      std::chrono::milliseconds connectTimeout, char* errorText,
                      const EasyCallbacks& callbacks);

// Reads a quoted-string starting at `at` (on its opening quote), undoing
// backslash escapes; `at` moves past the closing quote.
std::string readQuoted(std::string_view text, std::size_t& at);

// One line of a response head as libcurl hands it over.
struct HeadLine {
  enum Kind { statusLine, headerLine, endOfHead, otherLine } kind = otherLine;
  long statusCode = 0;  // for a status line
  Header header;        // for a header line
};
HeadLine parseHeadLine(std::string_view line);

}  // namespace platform::http
