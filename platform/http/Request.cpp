/*
 * Finds headers by name and turns error codes into log text. Both header methods share one lookup,
 * which ignores letter case. makeError pairs a code with its fixed sentence, and
 * Error::description later prints that sentence with whatever details were given.
 */
#include "platform/http/Request.h"

#include <strings.h>

namespace platform::http {
namespace {

// The first match wins when a name occurs twice, and null means there is none. The sizes are
// compared first because strncasecmp alone would let "Host" match the start of "Hostname". The
// pointer refers into the vector, so it goes stale once the vector changes or dies.
const Header* findHeader(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& header : headers)
    if (header.name.size() == name.size() && ::strncasecmp(header.name.data(), name.data(), name.size()) == 0)
      return &header;
  return nullptr;
}

const char* standardText(long code) {
  switch (code) {
    case kURLErrorCancelled:
      return "cancelled";
    case kURLErrorBadURL:
      return "bad URL";
    case kURLErrorTimedOut:
      return "The request timed out.";
    case kURLErrorUnsupportedURL:
      return "unsupported URL";
    case kURLErrorCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost:
      return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost:
      return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects:
      return "too many HTTP redirects";
    case kURLErrorBadServerResponse:
      return "The server returned a response that could not be read.";
    case kURLErrorSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case kURLErrorServerCertificateUntrusted:
      return "The certificate for this server is invalid.";
    // kURLErrorUnknown lands here, as does a code without a case above.
    default:
      return "An unknown error occurred.";
  }
}

}  // namespace

const Header* Request::header(std::string_view name) const { return findHeader(headers, name); }

const Header* Response::header(std::string_view name) const { return findHeader(headers, name); }

std::string Response::description() const {
  return "<HTTP response: " + std::to_string(statusCode) + " " + url + ">";
}

std::string Error::description() const {
  std::string text =
      "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + localizedDescription + "\"";
  // Collected separately so that UserInfo is left out when both details are empty. With failing
  // URL U and underlying text T it becomes UserInfo={NSErrorFailingURLStringKey=U,
  // NSUnderlyingError=T}; with T alone there is no leading comma.
  std::string info;
  if (!failingURL.empty()) info += "NSErrorFailingURLStringKey=" + failingURL;
  if (!underlyingError.empty())
    info += (info.empty() ? "" : ", ") + std::string("NSUnderlyingError=") + underlyingError;
  if (!info.empty()) text += " UserInfo={" + info + "}";
  return text;
}

Error makeError(long code, std::string failingURL, std::string underlying) {
  // The domain keeps its default, kURLErrorDomain.
  Error error;
  error.code = code;
  error.localizedDescription = standardText(code);
  error.failingURL = std::move(failingURL);
  error.underlyingError = std::move(underlying);
  return error;
}

}  // namespace platform::http
