// Feeds arbitrary bytes, as the head of a server's or proxy's answer, to
// what the client reads from it before its next request: the first byte
// picks 401 or 407, the rest are header lines "Name: value". The challenge
// chosen must be answerable, so the answer is built for a server and a proxy
// request; a Location header is resolved as a redirection is. Nothing may
// crash or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codec/Url.h"
#include "platform/http/Authentication.h"
#include "platform/http/RequestParts.h"

namespace {

using namespace platform::http;

Response responseOf(const std::uint8_t* data, std::size_t size) {
  Response response;
  response.statusCode = (data[0] & 1) != 0 ? 407 : 401;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    response.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(value)});
  }
  return response;
}

void answer(const Authentication& authentication, const std::string& url) {
  Request request;
  request.url = url;
  request.headers = {{"Authorization", "old"}, {"Proxy-Authorization", "old"}};
  if (!authentication.applyCredentials(request, "user\"\\", "pass:word")) return;
  // A challenge's texts are quoted into the answer; one the client cannot send fails the request.
  for (const Header& header : request.headers) (void)isSendableHeader(header);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Response response = responseOf(data, size);
  const Authentication authentication = Authentication::fromResponse(response);
  if (authentication.isValid()) {
    if (authentication.scheme() != "Basic" && authentication.scheme() != "Digest") __builtin_trap();
    if (authentication.isProxy() != (response.statusCode == 407)) __builtin_trap();
    (void)authentication.realm();
    answer(authentication, "http://127.0.0.1:8080/a/b?c=d");
    answer(authentication, "https://[::1]/a");
  }
  if (const Header* location = response.header("Location")) {
    const std::string url = platform::escapeUrlKeepingEscapes(platform::unescapeUrl(location->value));
    if (const auto target = httpTarget(url)) {
      if (target->scheme != "http" && target->scheme != "https") __builtin_trap();
      if (target->port < 0 || target->port > 65535) __builtin_trap();
    }
  }
  return 0;
}
