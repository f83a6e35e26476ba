/*
 * Loads the whole body behind a URL into memory through a read stream, and percent-encodes text
 * for use in a query.
 */
#include "platform/http/ContentsOfURL.h"

#include <cstdint>
#include <memory>

#include "platform/http/Curl.h"
#include "platform/http/ReadStream.h"

namespace platform::http {

std::optional<std::string> contentsOfURL(const std::string& url, std::size_t maximumBytes) {
  Request request;
  request.url = url;
  auto stream = ReadStream::createForHTTPRequest(nullptr, request);
  if (!stream || !stream->open()) return std::nullopt;
  std::string body;
  std::uint8_t buffer[16384];
  for (;;) {
    const long n = stream->read(buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // Checked before appending, so the body never grows past the limit. With 90 bytes held and a
    // limit of 100, 20 more give no result rather than a shortened one.
    if (body.size() + static_cast<std::size_t>(n) > maximumBytes) return std::nullopt;
    body.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  const auto head = stream->copyProperty(kReadStreamPropertyHTTPResponseHeader);
  const Response* response = head ? std::get_if<Response>(&*head) : nullptr;
  // Any status outside 200 to 299 discards the body already read.
  if (!response || response->statusCode < 200 || response->statusCode > 299) return std::nullopt;
  return body;
}

std::string escapedQueryValue(std::string_view text) {
  if (!ensureCurl()) return {};
  // libcurl allocates the result, so curl_free must release it. "a b&c" becomes "a%20b%26c".
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace platform::http
