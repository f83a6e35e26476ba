#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The platform's synchronous whole-content read of a URL: one GET through a
// read stream, the calling thread waiting for the whole body.
namespace platform::http {

// The body of a 2xx answer to a GET of an http or https URL; nothing when
// the URL cannot be used, the exchange fails (the read streams' time-outs
// apply), the status is another, or the body is larger than `maximumBytes`.
// Redirections are not followed. Any thread.
std::optional<std::string> contentsOfURL(const std::string& url, std::size_t maximumBytes = 1 << 20);

// The text escaped for a query value: everything but letters, digits and
// "-._~" as %XX.
std::string escapedQueryValue(std::string_view text);

}  // namespace platform::http
