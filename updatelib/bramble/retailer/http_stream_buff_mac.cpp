/*
 * Turns one HTTP GET into bytes a std::istream can pull. Building the buffer opens the request at
 * once, but a failure shows only when the reader first asks for data. underflow() then drives
 * everything: it reads a chunk, looks at the response head, resends with credentials on a 401 or
 * 407, and from then on hands out the body chunk by chunk or throws an exception chosen by the
 * status. The data object holds the request, stream and byte buffer shared by these steps, and a
 * stream must be dropped before another is opened in its place.
 */
#include "updatelib/bramble/retailer/http_stream_buff_mac.h"

#include "platform/codec/Url.h"
#include "platform/http/Authentication.h"
#include "platform/http/RequestParts.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/download_bounds.h"
#include "updatelib/bramble/retailer/http_exceptions.h"

namespace {

// Size of the stack buffer of one read, and so the most bytes a single read_chunk() adds.
constexpr long kChunk = 16384;
constexpr int kAuthenticationAttempts = 5;

using platform::http::Response;

// Compares scheme, host and port, the host without regard to case. A URL that cannot be parsed
// matches nothing, so in doubt the server's credentials stay unsent.
bool sameOrigin(const std::string& a, const std::string& b) {
  const auto first = platform::http::httpTarget(a);
  const auto second = platform::http::httpTarget(b);
  if (!first || !second) return false;
  std::string hostA = first->host, hostB = second->host;
  for (char& c : hostA) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : hostB) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return first->scheme == second->scheme && hostA == hostB && first->port == second->port;
}

// What happened to the request, for the error that tells it: "HTTP 503 from
// <host> for <path>", or without a status what ended the transfer.
std::string fault_text(long status, platform::http::StreamError error, const std::string& url) {
  namespace http = platform::http;
  // A URL that does not parse is shown whole in the host's place, with an empty path.
  std::string host = url, path;
  if (const auto target = http::httpTarget(url)) {
    // The port is named only when it is not the scheme's default, and a host containing colons
    // gets brackets: https to "::1" on port 8443 reads "[::1]:8443", on port 443 just "[::1]".
    const bool usual = target->port == (target->scheme == "https" ? 443 : 80);
    host = (target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host) +
           (usual ? std::string() : ":" + std::to_string(target->port));
    path = target->path;
  }
  const std::string where = " from " + host + " for " + path;
  const auto bounds = bramble::download_bounds::current();
  // The bounds are tested before the status, because a transfer can break one after a good head
  // arrived; tested later, it would read as a body cut short.
  if (error.domain == http::kStreamErrorDomainCustom && error.error == http::kStreamErrorTransferTooSlow)
    return bounds.rate_bound_text() + where;
  if (error.domain == http::kStreamErrorDomainCustom && error.error == http::kStreamErrorTransferTooLong)
    return bounds.duration_bound_text() + where;
  // A status outside 2xx explains itself. A 2xx that gets here means the head was fine and the
  // body broke, which the next line tells.
  if (status != 0 && !(status >= 200 && status <= 299)) return "HTTP " + std::to_string(status) + where;
  if (status != 0) return "body cut short after HTTP " + std::to_string(status) + where;
  if (error.domain == http::kStreamErrorDomainHTTP && error.error == http::kStreamErrorHTTPRedirectionLoop)
    return "too many redirections" + where;
  if (error.domain == http::kStreamErrorDomainPOSIX && error.error == http::kStreamErrorPOSIXTimedOut)
    return "no answer in time" + where;
  if (error.domain == http::kStreamErrorDomainPOSIX && error.error == http::kStreamErrorPOSIXConnectionRefused)
    return "connection refused" + where;
  if (error.domain == http::kStreamErrorDomainNetDB) return "no such host" + where;
  if (error.domain == http::kStreamErrorDomainSSL) return "TLS refused" + where;
  return "no answer" + where;
}

}  // namespace

http_stream_buff_mac_data<char>::http_stream_buff_mac_data(const std::string& given_url,
                                                           const std::string& server,
                                                           const std::string& proxy,
                                                           const platform::Dictionary* settings,
                                                           const std::string& user_agent)
    : server_credentials(server), proxy_credentials(proxy), proxy_settings(settings) {
  for (char c : given_url) url += c == ' ' ? std::string("%20") : std::string(1, c);
  // An empty dictionary counts as no settings. The requests are sent from this copy, so the
  // borrowed pointer is not read after construction.
  if (proxy_settings != nullptr && !proxy_settings->empty()) proxy_settings_copy = *proxy_settings;
  platform::http::Request get;
  get.method = "GET";
  // Escapes stay as written: "%2F" is part of a name, not a separator.
  get.url = platform::escapeUrlKeepingEscapes(url);
  if (!user_agent.empty()) get.headers.push_back({"User-Agent", user_agent});
  request = std::move(get);
  // send_request() can report failure with a stream already open, so it is dropped here. Without a
  // request do_authentication() cannot send again, and without a stream read_chunk() gives -1 and
  // the status stays 0.
  if (!send_request(true)) {
    drop_stream();
    request.reset();
    proxy_settings_copy.reset();
  }
}

http_stream_buff_mac_data<char>::~http_stream_buff_mac_data() { drop_stream(); }

// May be called repeatedly: the handle is nulled after the first release, so the destructor does
// not free it twice.
void http_stream_buff_mac_data<char>::drop_stream() {
  if (stream == nullptr) return;
  QAVCFReadStreamClose(stream);
  QAVCFReadStreamFree(stream);
  stream = nullptr;
}

// Opens a new stream for the stored request, which must be present. The old handle is overwritten
// without being closed, so callers drop it first. Persistence is only a wish and its result is
// ignored; the other properties count towards the return value.
bool http_stream_buff_mac_data<char>::send_request(bool persistent) {
  using namespace platform::http;
  stream = QAVCFReadStreamCreateForHTTPRequest(nullptr, &*request);
  if (stream == nullptr) return false;
  if (persistent)
    (void)QAVCFReadStreamSetProperty(stream, kReadStreamPropertyHTTPAttemptPersistentConnection.data(),
                                     platform::Value(true));
  bool ok = QAVCFReadStreamSetProperty(stream, kReadStreamPropertyHTTPShouldAutoredirect.data(),
                                       platform::Value(true));
  // A server may not hold the reader: the transfer's rate and length are bounded.
  const auto bounds = bramble::download_bounds::current();
  ok = QAVCFReadStreamSetProperty(stream, kReadStreamPropertyLowSpeedLimit.data(),
                                  platform::Value(static_cast<std::int64_t>(bounds.min_transfer_rate))) &&
       QAVCFReadStreamSetProperty(stream, kReadStreamPropertyLowSpeedTime.data(),
                                  platform::Value(static_cast<std::int64_t>(bounds.min_transfer_rate_window))) &&
       QAVCFReadStreamSetProperty(stream, kReadStreamPropertyMaximumDuration.data(),
                                  platform::Value(static_cast<std::int64_t>(bounds.max_transfer_seconds))) &&
       ok;
  // The call stands before "&& ok" so that the proxy is set even when an earlier property failed.
  if (proxy_settings_copy)
    ok = QAVCFReadStreamSetProperty(stream, kReadStreamPropertyHTTPProxy.data(),
                                    platform::Value(*proxy_settings_copy)) &&
         ok;
  return QAVCFReadStreamOpen(stream) && ok;
}

platform::http::StreamError http_stream_buff_mac_data<char>::stream_error() const {
  return stream == nullptr ? platform::http::StreamError{} : QAVCFReadStreamGetError(stream);
}

// A positive result is the number of bytes appended, and a negative one a failure or a missing
// stream. The result stays in last_read, by which underflow() tells a finished body from a broken
// one.
long http_stream_buff_mac_data<char>::read_chunk() {
  if (stream == nullptr) return last_read = -1;
  char chunk[kChunk];
  last_read = QAVCFReadStreamRead(stream, reinterpret_cast<std::uint8_t*>(chunk), kChunk);
  if (last_read > 0) received.insert(received.end(), chunk, chunk + last_read);
  return last_read;
}

// The head is emptied first, so one from an earlier answer cannot linger. A status other than 0
// therefore means that head holds a value.
long http_stream_buff_mac_data<char>::response_status(std::optional<Response>& head) const {
  head.reset();
  if (stream == nullptr) return 0;
  if (auto property =
          QAVCFReadStreamCopyProperty(stream, platform::http::kReadStreamPropertyHTTPResponseHeader.data()))
    if (const auto* response = std::get_if<Response>(&*property)) head = *response;
  return head ? head->statusCode : 0;
}

void http_stream_buff_mac_data<char>::do_authentication(const Response& head,
                                                        const std::string& credentials) {
  // Drops what was read of the challenge's body, which would otherwise be delivered in front of
  // the real one.
  received.clear();
  if (!credentials.empty() && request) {
    // The user name ends at the first colon; the password keeps the rest.
    const auto colon = credentials.find(':');
    // "ann:x:y" gives user "ann" and password "x:y"; with no colon the whole string is the user
    // name and the password is empty.
    const std::string user = credentials.substr(0, colon);
    const std::string password = colon == std::string::npos ? std::string() : credentials.substr(colon + 1);
    const auto challenge = platform::http::Authentication::fromResponse(head);
    // A server's credentials answer only the server of the URL asked for,
    // never one a redirection led to; a proxy's go to the proxy.
    if (challenge.isValid() && (challenge.isProxy() || sameOrigin(head.url, request->url)))
      (void)challenge.applyCredentials(*request, user, password);
  }
  // The result is not looked at here: if no stream came about, the read below gives -1 and the
  // caller then finds status 0, which ends its loop.
  if (request) (void)send_request(false);
  read_chunk();
}

template <class Ch>
http_stream_buff_mac<Ch>::http_stream_buff_mac(const std::string& url, const std::string& server_credentials,
                                               const std::string& proxy_credentials,
                                               const platform::Dictionary* proxy_settings,
                                               const std::string& user_agent)
    : data_(std::make_unique<http_stream_buff_mac_data<Ch>>(url, server_credentials, proxy_credentials,
                                                            proxy_settings, user_agent)) {}

template <class Ch>
http_stream_buff_mac<Ch>::~http_stream_buff_mac() = default;

template <class Ch>
void http_stream_buff_mac<Ch>::cleanup() {}

// Refuses to put back a character the get area cannot take back itself, as earlier chunks are no
// longer held.
template <class Ch>
typename http_stream_buff_mac<Ch>::int_type http_stream_buff_mac<Ch>::pbackfail(int_type) {
  return traits_type::eof();
}

template <class Ch>
typename http_stream_buff_mac<Ch>::int_type http_stream_buff_mac<Ch>::underflow() {
  auto& data = *data_;
  // Unread bytes of the get area (normally none) move to the front.
  if (this->gptr() != nullptr && this->gptr() < this->egptr())
    data.received.erase(data.received.begin(), data.received.begin() + (this->gptr() - this->eback()));
  else
    data.received.clear();
  // Appending may move the vector's storage, so the old pointers are let go before the read. If an
  // exception follows, the get area is left empty.
  this->setg(nullptr, nullptr, nullptr);

  data.read_chunk();
  // Once a 2xx head was seen this preset stands, and later calls go straight to the body.
  long status = 200;
  if (!settled_) {
    std::optional<Response> head;
    status = data.response_status(head);
    // Up to five resends follow the first request. The credentials are chosen anew each round, so
    // a proxy's 407 followed by the server's 401 uses two of the five.
    for (int attempt = 0; (status == 401 || status == 407) && attempt < kAuthenticationAttempts; ++attempt) {
      const std::string& credentials = status == 407 ? data.proxy_credentials : data.server_credentials;
      const Response challenged = *head;
      data.drop_stream();
      data.do_authentication(challenged, credentials);
      status = data.response_status(head);
    }
    settled_ = status >= 200 && status <= 299;
  }
  if (status >= 200 && status <= 299) {
    // Nothing received and a last read of 0 is the end of the body. If every read fills its chunk,
    // 40000 bytes arrive as 16384, 16384 and 7232.
    if (data.received.empty()) {
      // After the head, a read that fails is a broken body, not its end.
      if (data.last_read < 0) throw_broken_body();
      return traits_type::eof();
    }
    Ch* begin = data.received.data();
    this->setg(begin, begin, begin + data.received.size());
    // The character is returned but not consumed, as underflow() requires. to_int_type keeps a
    // byte 0xFF (255) apart from eof.
    return traits_type::to_int_type(*begin);
  }

  // The answer's body is read away before the failure is told.
  while (!data.received.empty()) {
    data.received.clear();
    data.read_chunk();
  }
  const std::wstring wide_url = utils::NarrowToWide(data.url);
  // The stream's error is taken after the body was read away, so a bound broken meanwhile appears
  // in the text, while the exception's type still follows the status.
  const std::string fault = fault_text(status, data.stream_error(), data.url);
  // Takes and returns the error by its own type, so each throw below keeps the concrete class that
  // handlers catch.
  const auto told = [&](auto error) {
    bramble::tell_http_fault(error, fault);
    return error;
  };
  // Single statuses come before the ranges that contain them: 407 would otherwise match 400 to
  // 499, and 503 would become a gateway_error.
  if (status == 401) throw told(bramble::http_authentication_error(data.url));
  if (status == 407) throw told(bramble::proxy_authentication_error(data.url));
  if (status == 503) throw told(bramble::http_server_exception(wide_url));
  if (status >= 400 && status <= 499) throw told(bramble::http_stream_error(wide_url, status));
  if (status >= 500 && status <= 599) throw told(bramble::gateway_error(static_cast<std::int32_t>(status)));
  // Takes what is left, such as status 0 when no head came, or a 3xx that was not followed.
  throw told(bramble::http_server_exception(wide_url));
}

// Called only after a 2xx head, hence the fixed 200: fault_text() then names a broken bound or a
// body cut short.
template <class Ch>
void http_stream_buff_mac<Ch>::throw_broken_body() const {
  const auto error = data_->stream_error();
  const std::string fault = fault_text(200, error, data_->url);
  const bool bounded = error.domain == platform::http::kStreamErrorDomainCustom;
  // A bound the transfer broke is told as such; any other break is a stream
  // that could not be read whole.
  if (bounded) throw bramble::bound_exception(fault, utils::NarrowToWide(data_->url));
  bramble::http_stream_error broken(utils::NarrowToWide(data_->url), 200);
  bramble::tell_http_fault(broken, fault);
  throw broken;
}

// The member definitions are in this source file, so the char version is generated here to meet
// the header's extern declaration.
template class http_stream_buff_mac<char>;
