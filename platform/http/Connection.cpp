/*
 * Carries one HTTP request over a libcurl handle and turns what happens into delegate calls. The
 * connection is configured first and then handed to a session, after which libcurl calls the
 * static functions here with the connection as their data pointer. Trust questions go to the
 * delegate directly in the handshake, while the response and the outcome are posted to the
 * caller's run loop. The callbacks also leave flags behind, which are read at the end to explain
 * results that libcurl's code alone would leave unclear.
 */
#include "platform/http/Connection.h"

#include <openssl/x509_vfy.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "platform/http/RequestParts.h"
#include "platform/http/TlsTrust.h"

namespace platform::http {
namespace {

// Body bytes read and dropped before a transfer nobody reads is ended.
constexpr std::size_t kMaxDiscardedBody = 1 << 20;
// A response head larger than this is no answer a client should keep.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

}  // namespace

Connection::Connection(Request request, std::shared_ptr<ConnectionDelegate> delegate, RunLoopRef loop)
    : request_(std::move(request)), delegate_(std::move(delegate)), loop_(std::move(loop)) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::start(Session& session, Request request,
                                              std::shared_ptr<ConnectionDelegate> delegate, RunLoopRef loop) {
  if (!delegate || !ensureCurl()) return nullptr;
  auto connection = std::make_shared<Connection>(std::move(request), std::move(delegate), std::move(loop));
  // A refusal is told by the null result alone: the delegate has been neither asked nor told
  // anything at this point.
  if (!connection->configure()) return nullptr;
  // Asked as the platform asks; with no credential store here, no answer changes anything.
  (void)connection->delegate_->connectionShouldUseCredentialStorage();
  const auto timeout = connection->request_.timeoutInterval;
  // The session holds the connection until the transfer has finished.
  connection->transfer_ =
      session.add(std::move(connection->easy_), timeout,
                  [self = connection](CURLcode code, TransferEnd end) { self->transferFinished(code, end); });
  return connection;
}

// The flag is set before the transfer is stopped, so that when the session reports the end,
// deliver finds it set and posts no error for the cancellation.
void Connection::cancel() {
  cancelled_ = true;
  transfer_.cancel();
}

bool Connection::configure() {
  const auto target = httpTarget(request_.url);
  if (!target) return false;
  host_ = target->host;
  port_ = target->port;
  // The value is compared as text with the real size, so a 5-byte body needs exactly "5", and "05"
  // is refused. Repeated Content-Length headers must each match.
  for (const auto& header : request_.headers)
    if (sameHeaderName(header.name, "Content-Length") && header.value != std::to_string(request_.body.size()))
      return false;
  auto lines = headerLines(request_.headers);
  if (!lines) return false;
  // Kept in a member because libcurl does not copy a header list; it has to live as long as the
  // transfer.
  headers_ = std::move(*lines);

  easy_.reset(curl_easy_init());
  CURL* easy = easy_.get();
  if (easy == nullptr) return false;
  // The handle gets plain pointers to errorText_ and to this object, so the connection must stay
  // at one address and outlive the transfer.
  setCommonOptions(easy, request_.url, headers_.get(), request_.timeoutInterval, errorText_,
                   {&Connection::sslContext, &Connection::headerLine, &Connection::bodyData, this});
  // A redirect reaches the delegate as an ordinary response, for example with status 302.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy tunnel's own "200 Connection established" is no response of ours.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Every connection is judged anew: a reused one would skip the delegate's
  // trust decision.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);

  const std::string& method = request_.method;
  // PUT and POST upload even when the body is empty, which announces a length of 0. Other methods
  // do so only with a body.
  const bool sendsBody = !request_.body.empty() || method == "PUT" || method == "POST";
  if (sendsBody) {
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Connection::readBody);
    curl_easy_setopt(easy, CURLOPT_READDATA, this);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Connection::seekBody);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
    // An upload is a PUT to libcurl by default, so another method has to replace the word: a
    // DELETE with a body still goes through the upload path but is sent as DELETE.
    if (method != "PUT") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    // Naming HEAD as a custom method would leave libcurl waiting for a body that never comes.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return true;
}

// Posts an event to the run loop with a shared reference to the connection, which keeps the
// delegate alive until the event has run or been dropped. It needs an object owned by a
// shared_ptr, as start makes it.
void Connection::deliver(std::function<void(ConnectionDelegate&)> event) {
  if (cancelled_) return;
  loop_.post([self = shared_from_this(), event = std::move(event)] {
    // Checked again because the cancellation may come between posting and running.
    if (self->cancelled_) return;
    // Nothing may leave a run-loop callback.
    try {
      event(*self->delegate_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "http: a connection delegate failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "http: a connection delegate failed\n");
    }
  });
}

// The order of the checks matters. What the session decided comes first, then the reasons noted by
// the callbacks, and libcurl's code last: an oversized head ends as a mere write error, which the
// switch would report as unknown.
Error Connection::errorFor(CURLcode code, TransferEnd end) const {
  std::string detail =
      errorText_[0] != '\0' ? std::string(errorText_) : std::string(curl_easy_strerror(code));
  if (end == TransferEnd::timedOut)
    return makeError(kURLErrorTimedOut, request_.url, "no progress within the time-out");
  if (end == TransferEnd::cancelled) return makeError(kURLErrorCancelled, request_.url, std::move(detail));
  if (trustRefused_) return makeError(kURLErrorServerCertificateUntrusted, request_.url, std::move(detail));
  if (headTooLarge_) return makeError(kURLErrorBadServerResponse, request_.url, "response head too large");
  // Codes not listed below stay unknown, but the detail still carries libcurl's text.
  long urlCode = kURLErrorUnknown;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      urlCode = kURLErrorTimedOut;
      break;
    case CURLE_URL_MALFORMAT:
      urlCode = kURLErrorBadURL;
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      urlCode = kURLErrorUnsupportedURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      urlCode = kURLErrorCannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      urlCode = kURLErrorCannotConnectToHost;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      urlCode = kURLErrorNetworkConnectionLost;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      urlCode = kURLErrorHTTPTooManyRedirects;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
      urlCode = kURLErrorBadServerResponse;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      urlCode = kURLErrorServerCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      urlCode = kURLErrorSecureConnectionFailed;
      break;
    default:
      break;
  }
  return makeError(urlCode, request_.url, std::move(detail));
}

void Connection::transferFinished(CURLcode code, TransferEnd end) {
  // A write error counts as success only when bodyData ended the transfer on purpose. One caused
  // by an oversized head leaves endedAfterResponse_ false and is reported as a failure.
  if (end == TransferEnd::completed &&
      (code == CURLE_OK || (code == CURLE_WRITE_ERROR && endedAfterResponse_))) {
    if (!responseDelivered_) {
      // A response without a head (HTTP/0.9 is refused) cannot happen; say so rather than hang.
      deliver([error = makeError(kURLErrorBadServerResponse, request_.url)](ConnectionDelegate& d) {
        d.didFailWithError(error);
      });
      return;
    }
    deliver([](ConnectionDelegate& d) { d.didFinishLoading(); });
    return;
  }
  // The error is built here, before posting, so the run loop does not read the session thread's
  // fields.
  deliver([error = errorFor(code, end)](ConnectionDelegate& d) { d.didFailWithError(error); });
}

CURLcode Connection::sslContext(CURL*, void* sslContext, void* data) {
  return installCertificateCheck(sslContext, &Connection::verifyCertificate, data);
}

// Exceptions must not pass through OpenSSL's C code, so a throwing delegate counts as a refusal.
// OpenSSL keeps the verify result apart from the return value, and both are set to agree.
int Connection::verifyCertificate(X509_STORE_CTX* store, void* data) {
  auto* connection = static_cast<Connection*>(data);
  bool trusted = false;
  try {
    trusted = connection->judgeServerTrust(store);
  } catch (...) {
    trusted = false;
  }
  if (!trusted) connection->trustRefused_ = true;
  X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
  return trusted ? 1 : 0;
}

// Blocks the handshake until the delegate has returned. If the delegate declines the space, the
// default evaluation decides; if it accepts but gives no answer, the disposition stays unanswered
// and the server is refused.
bool Connection::judgeServerTrust(X509_STORE_CTX* store) {
  // The name the handshake was made for (a proxy's, on the way to one).
  const std::string host = handshakeHost(store, host_);
  ProtectionSpace space{host, port_, "https", kAuthenticationMethodServerTrust};
  AuthenticationChallenge challenge(space, platform::trust::ServerTrust(presentedChain(store)));
  ChallengeDisposition disposition = ChallengeDisposition::performDefaultHandling;
  if (delegate_->canAuthenticateAgainstProtectionSpace(space)) {
    delegate_->willSendRequestForAuthenticationChallenge(challenge);
    disposition = challenge.disposition();
  }
  if (disposition == ChallengeDisposition::useCredential) return true;
  if (disposition != ChallengeDisposition::performDefaultHandling) return false;
  return defaultServerTrust(*challenge.serverTrust(), host);
}

// Copies the next piece of the body. With 102400 bytes and a 65536-byte buffer the calls return
// 65536, 36864 and then 0, which ends the upload.
size_t Connection::readBody(char* buffer, size_t size, size_t count, void* data) {
  auto* connection = static_cast<Connection*>(data);
  const std::string& body = connection->request_.body;
  const size_t length = std::min(size * count, body.size() - connection->bodyOffset_);
  std::memcpy(buffer, body.data() + connection->bodyOffset_, length);
  connection->bodyOffset_ += length;
  return length;
}

// libcurl rewinds through this when it must send the body again. An offset equal to the size is
// allowed and makes the next read return 0; the upper bound keeps the subtraction in readBody from
// wrapping.
int Connection::seekBody(void* data, curl_off_t offset, int origin) {
  auto* connection = static_cast<Connection*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > connection->request_.body.size())
    return CURL_SEEKFUNC_CANTSEEK;
  connection->bodyOffset_ = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t Connection::headerLine(char* buffer, size_t size, size_t count, void* data) {
  auto* connection = static_cast<Connection*>(data);
  const size_t length = size * count;
  // Trailers after the body arrive here too and are ignored.
  if (connection->responseDelivered_) return length;
  // The count is not reset between heads, so interim responses use up the same 262144 bytes;
  // exactly that many still pass.
  connection->headerBytes_ += length;
  if (connection->headerBytes_ > kMaxHeadBytes) {
    connection->headTooLarge_ = true;
    return 0;  // ends the transfer
  }
  const HeadLine line = parseHeadLine(std::string_view(buffer, length));
  Response& response = connection->response_;
  // A new status line starts afresh, so headers of an interim response do not leak into the final
  // one.
  if (line.kind == HeadLine::statusLine) {
    response = Response{};
    response.statusCode = line.statusCode;
    return length;
  }
  if (line.kind == HeadLine::headerLine) response.headers.push_back(line.header);
  if (line.kind != HeadLine::endOfHead) return length;
  // The head ends; an interim response (100 Continue) is followed by another.
  if (response.statusCode >= 100 && response.statusCode < 200) return length;
  response.url = connection->request_.url;
  connection->responseDelivered_ = true;
  connection->deliver([response](ConnectionDelegate& d) { d.didReceiveResponse(response); });
  return length;
}

// Exactly 1048576 bytes are dropped without effect; one more stops the transfer, and the flag lets
// transferFinished report it as finished.
size_t Connection::bodyData(char*, size_t size, size_t count, void* data) {
  auto* connection = static_cast<Connection*>(data);
  const size_t length = size * count;
  connection->discarded_ += length;
  if (connection->discarded_ > kMaxDiscardedBody) {
    connection->endedAfterResponse_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

}  // namespace platform::http
