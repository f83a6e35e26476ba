/*
 * Translates between this client's plain types and libcurl's. On the way out it splits a URL into
 * its target, checks and builds header lines, and sets the shared options on an easy handle; on
 * the way in it sorts the lines of a response head. Building functions return nothing on failure,
 * never a partial result.
 */
#include "platform/http/RequestParts.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::http {
namespace {

// libcurl allocates the text, so it is copied and then released with curl_free. A missing part and
// a failed call both give an empty string.
std::string curlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// RFC 9110 token characters.
bool isHeaderName(const std::string& name) {
  if (name.empty()) return false;
  // The unsigned type matters because isalnum is undefined for negative values. NUL is excluded
  // explicitly since strchr would find the string's own terminator.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr))) return false;
  return true;
}

// A line break would start another header line, and a NUL would cut the value short when the line
// is passed on as a C string.
bool isHeaderValue(const std::string& value) {
  for (unsigned char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// On failure curl_slist_append returns null and leaves the old list intact, so `list` is replaced
// only on success and the caller can still free it.
bool append(curl_slist*& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list, line.c_str());
  if (longer == nullptr) return false;
  list = longer;
  return true;
}

}  // namespace

std::optional<Target> httpTarget(const std::string& url) {
  if (!ensureCurl()) return std::nullopt;
  UrlHandle handle(curl_url());
  // Without flags libcurl guesses no scheme, so text lacking one is refused here.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Target target;
  target.scheme = curlPart(handle.get(), CURLUPART_SCHEME);
  if (target.scheme != "http" && target.scheme != "https") return std::nullopt;
  target.host = curlPart(handle.get(), CURLUPART_HOST);
  // "[::1]" has five characters and becomes the three of "::1".
  if (target.host.size() > 2 && target.host.front() == '[' && target.host.back() == ']')
    target.host = target.host.substr(1, target.host.size() - 2);
  if (target.host.empty()) return std::nullopt;
  // CURLU_DEFAULT_PORT fills in the scheme's port, so an https URL that names none gives 443.
  target.port = std::atoi(curlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).c_str());
  target.path = curlPart(handle.get(), CURLUPART_PATH);
  if (target.path.empty()) target.path = "/";
  // libcurl returns the query without its question mark: path "/a" and query "b=1" make "/a?b=1".
  // A fragment is not read, so it stays out of the target.
  if (const std::string query = curlPart(handle.get(), CURLUPART_QUERY); !query.empty())
    target.path += "?" + query;
  return target;
}

bool sameHeaderName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool isSendableHeader(const Header& header) {
  return isHeaderName(header.name) && isHeaderValue(header.value);
}

std::optional<HeaderList> headerLines(const std::vector<Header>& headers) {
  // Owned by hand until the reset at the end, so each early return has to free it.
  curl_slist* raw = nullptr;
  HeaderList list;
  bool hasExpect = false;
  for (const auto& header : headers) {
    if (!isSendableHeader(header)) {
      curl_slist_free_all(raw);
      return std::nullopt;
    }
    if (sameHeaderName(header.name, "Expect")) hasExpect = true;
    // libcurl drops a header written "Name:"; "Name;" sends it empty.
    if (!append(raw, header.value.empty() ? header.name + ";" : header.name + ": " + header.value)) {
      curl_slist_free_all(raw);
      return std::nullopt;
    }
  }
  // libcurl would add "Expect: 100-continue" to larger bodies.
  if (!hasExpect && !append(raw, "Expect:")) {
    curl_slist_free_all(raw);
    return std::nullopt;
  }
  list.reset(raw);
  return list;
}

// libcurl copies the URL but keeps the pointers to the header list, the error buffer and the
// callback data, so these must outlive the handle's use. The buffer needs at least CURL_ERROR_SIZE
// bytes.
void setCommonOptions(CURL* easy, const std::string& url, curl_slist* headers,
                      std::chrono::milliseconds connectTimeout, char* errorText,
                      const EasyCallbacks& callbacks) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // Signals affect the whole process, which does not suit transfers run on a thread of their own.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  // Zero does not mean at once: libcurl then uses its own default.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout.count()));
  // A resumed TLS session would skip the certificate check.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, callbacks.sslContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, callbacks.data);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, callbacks.header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, callbacks.data);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, callbacks.body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, callbacks.data);
}

// For the six characters "a\"b" the result is a"b and `at` goes from 0 to 6. Without a closing
// quote the rest of the text is taken and `at` ends one past text.size(), so callers must test it
// with less-than, not equality.
std::string readQuoted(std::string_view text, std::size_t& at) {
  std::string value;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    value += text[at];
  }
  ++at;
  return value;
}

HeadLine parseHeadLine(std::string_view text) {
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  HeadLine parsed;
  // Tested before the colon search, since a reason phrase may contain a colon.
  if (line.rfind("HTTP/", 0) == 0) {  // a status line begins each response, interim ones too
    parsed.kind = HeadLine::statusLine;
    const auto space = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at 8, and atol reads 200 and stops at the next space.
    // Without a space the code stays 0.
    if (space != std::string::npos) parsed.statusCode = std::atol(line.c_str() + space + 1);
    return parsed;
  }
  if (line.empty()) {
    parsed.kind = HeadLine::endOfHead;
    return parsed;
  }
  const auto colon = line.find(':');
  // The kind is still otherLine here.
  if (colon == std::string::npos) return parsed;
  std::string value = line.substr(colon + 1);
  // "ETag:  x " leaves "  x " after the colon; first and last are both 2, giving "x". A value of
  // blanks only finds neither and becomes empty.
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  parsed.kind = HeadLine::headerLine;
  // Only the first colon splits the line, so a value such as "a:80" stays whole.
  parsed.header = Header{line.substr(0, colon), std::move(value)};
  return parsed;
}

}  // namespace platform::http
