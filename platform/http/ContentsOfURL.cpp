#include "platform/http/ContentsOfURL.h"

#include <memory>

#include "platform/http/Curl.h"

namespace platform::http {

namespace {

struct Body {
  std::string bytes;
  std::size_t maximum = 0;
  bool tooLarge = false;
};

size_t appendBody(char* buffer, size_t size, size_t count, void* data) {
  auto& body = *static_cast<Body*>(data);
  const size_t length = size * count;
  if (body.bytes.size() + length > body.maximum) {
    body.tooLarge = true;
    return 0;  // ends the transfer
  }
  body.bytes.append(buffer, length);
  return length;
}

}  // namespace

std::optional<std::string> contentsOfURL(const std::string& url, const ContentsOptions& options) {
  if (!ensureCurl()) return std::nullopt;
  EasyHandle handle(curl_easy_init());
  CURL* easy = handle.get();
  if (easy == nullptr) return std::nullopt;
  Body body;
  body.maximum = options.maximumBytes;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &appendBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(easy) != CURLE_OK || body.tooLarge) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::nullopt;
  return std::move(body.bytes);
}

std::string escapedQueryValue(std::string_view text) {
  if (!ensureCurl()) return {};
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace platform::http
