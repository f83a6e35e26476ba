#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The platform's synchronous whole-content read of a URL: one GET, the
// calling thread waits for the whole body.
namespace platform::http {

struct ContentsOptions {
  // The longest the whole exchange may take.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // A larger body counts as no content.
  std::size_t maximumBytes = 1 << 20;
};

// The body of a 2xx answer to a GET of an http or https URL; nothing when
// the URL cannot be used, the exchange fails or times out, the status is
// another, or the body is larger than allowed. Redirects are not followed.
// Any thread.
std::optional<std::string> contentsOfURL(const std::string& url, const ContentsOptions& options = {});

// The text escaped for a query value: everything but letters, digits and
// "-._~" as %XX.
std::string escapedQueryValue(std::string_view text);

}  // namespace platform::http
