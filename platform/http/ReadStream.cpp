/*
 * Runs one HTTP request on a shared session thread and lets its owner read the answer as a
 * blocking byte stream. The owner sets properties, then opens; from there libcurl's callbacks on
 * the session thread store the response head and append body bytes to a buffer, which read empties
 * on the owner's thread. A mutex and a condition join the two sides, and a full buffer pauses the
 * transfer until the reader has caught up. Events go to a client through the run loop, tagged with
 * a generation number so that late ones are dropped. The shared state outlives a closed stream
 * until the transfer has ended.
 */
#include "platform/http/ReadStream.h"

#include <openssl/x509_vfy.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/Mutex.h"
#include "platform/http/RequestParts.h"
#include "platform/http/Session.h"
#include "platform/http/TlsTrust.h"
#include "platform/settings/InstallSettings.h"

namespace platform::http {
namespace {

// Body bytes held for the reader before the transfer waits for it.
constexpr std::size_t kPauseAbove = 1 << 20;
// A response head larger than this is no answer a client should keep.
constexpr std::size_t kMaxHeadBytes = 256 * 1024;

// Reads a time-out given as text, where fractions count: "2.5" gives 2500 ms. Text without a
// leading number, zero, negative values and anything beyond 365 days fall back to 60 seconds. The
// test is written as !(seconds > 0) so that a NaN, which compares false with everything, falls
// back too; the upper bound also keeps infinity away from llround.
std::chrono::milliseconds secondsSetting(const char* key) {
  const std::string text = installSetting(kReadStreamSettingsGroup, key, "60");
  char* end = nullptr;
  double seconds = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(seconds > 0) || seconds > 365.0 * 24 * 3600) seconds = 60;
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// One session for every read stream of the process, so that connections kept
// open by one stream serve the next. Never destroyed: streams may still be
// closed while the process exits.
Session& streamSession() {
  static Session* session = std::make_unique<Session>().release();
  return *session;
}

// The text libcurl hands out belongs to the handle, so it is copied into a string before the
// handle moves on or goes away.
std::string effectiveUrl(CURL* easy) {
  char* url = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return {};
  return url;
}

// Moves forward only: created to opened to closed, or straight from created to closed. A stream
// therefore carries one transfer at most.
enum class Phase { created, opened, closed };

}  // namespace

// Shared by the stream, the session's end callback and the events posted to a run loop, so
// whichever finishes last frees it. The fields fall into three groups by who may touch them: the
// owner's before open, the session thread's during the transfer, and those under the mutex.
struct ReadStream::State : std::enable_shared_from_this<ReadStream::State> {
  State(std::pmr::memory_resource* resource, Request r, Target t)
      : memory(resource != nullptr ? resource : std::pmr::get_default_resource()),
        request(std::move(r)),
        target(std::move(t)),
        body(memory) {}

  std::pmr::memory_resource* const memory;
  const Request request;
  const Target target;

  // The owner's, before open; read by the session thread afterwards.
  bool autoredirect = false;
  bool persistent = false;
  // Takes effect only together with lowSpeedTime: makeEasy sets neither option unless both are
  // above zero.
  long lowSpeedLimit = 0;
  long lowSpeedTime = 0;
  long maximumDuration = 0;
  std::optional<Dictionary> proxy;
  // libcurl keeps the pointer to a header list without copying it, so both lists live here, as
  // long as the transfer's callbacks do.
  HeaderList headers;
  HeaderList proxyHeaders;
  std::string proxyUrl;
  // libcurl writes its message here during the transfer and errorFor searches it afterwards, so
  // the array must outlive the handle.
  char errorText[CURL_ERROR_SIZE] = "";

  // The session thread's, while the transfer runs.
  CURL* easy = nullptr;
  Response head;
  // Counts the bytes of the head now arriving; headEnded sets it back to zero, so the limit
  // applies to each head and not to a chain of redirections.
  std::size_t headBytes = 0;
  std::optional<Response> redirection;    // the head of a redirection libcurl follows
  std::optional<Response> tunnelRefused;  // the proxy's answer to a CONNECT it refused
  bool headTooLarge = false;
  bool trustRefused = false;

  mutable Mutex mutex;
  CondVar changed;
  Phase phase QX_GUARDED_BY(mutex) = Phase::created;
  // Bytes before `offset` have been read already but may still sit in the string; the unread part
  // is the range from `offset` to the end.
  std::pmr::string body QX_GUARDED_BY(mutex);
  std::size_t offset QX_GUARDED_BY(mutex) = 0;
  std::optional<Response> response QX_GUARDED_BY(mutex);
  bool finished QX_GUARDED_BY(mutex) = false;
  StreamError failure QX_GUARDED_BY(mutex);
  bool paused QX_GUARDED_BY(mutex) = false;
  // Filled in by open once the session has accepted the transfer; read uses it to resume and close
  // to cancel.
  Session::Transfer transfer QX_GUARDED_BY(mutex);
  RunLoop* loop QX_GUARDED_BY(mutex) = nullptr;
  RunLoopRef loopRef QX_GUARDED_BY(mutex);
  // Goes up whenever the stream is scheduled, unscheduled or closed. A posted event carries the
  // value it was posted under, and deliver drops it when the two differ.
  std::uint64_t generation QX_GUARDED_BY(mutex) = 0;
  unsigned clientEvents QX_GUARDED_BY(mutex) = 0;
  std::function<void(StreamEvent)> client QX_GUARDED_BY(mutex);
  // True while a bytes event waits on the loop, so that a hundred arriving pieces do not queue a
  // hundred events.
  bool bytesEventPending QX_GUARDED_BY(mutex) = false;

  std::size_t available() const QX_REQUIRES(mutex) { return body.size() - offset; }

  // Unread bytes come before the end and before a failure: a transfer that broke off with 10 bytes
  // still buffered reports open until those 10 are read, and error only then.
  StreamStatus status() const QX_REQUIRES(mutex) {
    if (phase == Phase::created) return StreamStatus::notOpen;
    if (phase == Phase::closed) return StreamStatus::closed;
    if (available() > 0) return StreamStatus::open;
    if (finished) return failure.domain != 0 ? StreamStatus::error : StreamStatus::atEnd;
    return response ? StreamStatus::open : StreamStatus::opening;
  }

  // Queues an event for the client if a loop is set and the client asked for that event. The task
  // holds the state by shared pointer, so it stays valid even if the stream is destroyed before
  // the loop gets to it.
  void post(StreamEvent event) QX_REQUIRES(mutex) {
    if (loop == nullptr || !client || (clientEvents & event) == 0) return;
    if (event == kStreamEventHasBytesAvailable) {
      if (bytesEventPending) return;
      bytesEventPending = true;
    }
    loopRef.post(
        [self = shared_from_this(), event, expected = generation] { self->deliver(event, expected); });
  }

  // Runs on the loop's thread. All conditions are checked again here, because the stream may have
  // been closed, moved or given another client since the event was posted.
  void deliver(StreamEvent event, std::uint64_t expected) {
    std::function<void(StreamEvent)> call;
    {
      MutexLock lock(mutex);
      if (expected != generation || phase == Phase::closed || (clientEvents & event) == 0) return;
      // Cleared before the client is called, so bytes arriving during the call queue a new event
      // instead of being passed over.
      if (event == kStreamEventHasBytesAvailable) bytesEventPending = false;
      // The copy lets the call run without the mutex; a client that calls read or close from its
      // callback would otherwise block on it.
      call = client;
    }
    // Nothing may leave a run-loop callback.
    try {
      if (call) call(event);
    } catch (...) {
    }
  }

  // The first answer settled stays the stream's response; later calls change nothing, which also
  // keeps the open event to a single posting.
  void settle(const Response& answer) QX_REQUIRES(mutex) {
    if (response) return;
    response = answer;
    post(kStreamEventOpenCompleted);
  }

  // The order of the tests matters. An end decided by the session, a refused certificate or an
  // oversized head reaches libcurl only as some general code, so those flags are looked at before
  // the code is translated.
  StreamError errorFor(CURLcode code, TransferEnd end) const {
    if (end == TransferEnd::timedOut) return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXTimedOut};
    if (end == TransferEnd::cancelled) return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXIO};
    if (trustRefused) return {kStreamErrorDomainSSL, kStreamErrorSSLCertificateInvalid};
    if (headTooLarge) return {kStreamErrorDomainHTTP, kStreamErrorHTTPParseFailure};
    switch (code) {
      case CURLE_OK:
        return {};
      case CURLE_OPERATION_TIMEDOUT:
        // libcurl tells its bounds apart only in the error text.
        if (lowSpeedLimit > 0 && std::strstr(errorText, "too slow") != nullptr)
          return {kStreamErrorDomainCustom, kStreamErrorTransferTooSlow};
        // A duration bound must have been set for this text to count as too long; without one the
        // same code is reported as a plain time-out.
        if (maximumDuration > 0 && std::strstr(errorText, "Operation timed out") != nullptr)
          return {kStreamErrorDomainCustom, kStreamErrorTransferTooLong};
        return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXTimedOut};
      case CURLE_COULDNT_CONNECT:
        return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXConnectionRefused};
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
        return {kStreamErrorDomainNetDB, kStreamErrorNetDBNoName};
      case CURLE_TOO_MANY_REDIRECTS:
        return {kStreamErrorDomainHTTP, kStreamErrorHTTPRedirectionLoop};
      case CURLE_URL_MALFORMAT:
      case CURLE_UNSUPPORTED_PROTOCOL:
        return {kStreamErrorDomainHTTP, kStreamErrorHTTPBadURL};
      case CURLE_WEIRD_SERVER_REPLY:
        return {kStreamErrorDomainHTTP, kStreamErrorHTTPParseFailure};
      case CURLE_PEER_FAILED_VERIFICATION:
        return {kStreamErrorDomainSSL, kStreamErrorSSLCertificateInvalid};
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
        return {kStreamErrorDomainSSL, kStreamErrorSSLProtocol};
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
        return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXConnectionReset};
      default:
        return {kStreamErrorDomainPOSIX, kStreamErrorPOSIXIO};
    }
  }

  // Session thread: the transfer has ended.
  void finish(CURLcode code, TransferEnd end) {
    // The failure, the finished flag and any late response change under one lock, so a reader
    // never sees the end without its reason.
    MutexLock lock(mutex);
    const StreamError error = errorFor(code, end);
    // A tunnel the proxy refused (a 407, say) answers with the proxy's head;
    // a redirection libcurl did not follow after all is the response itself.
    if (error.domain != 0) {
      if (tunnelRefused) settle(*tunnelRefused);
    } else if (redirection) {
      settle(*redirection);
    }
    finished = true;
    failure = error;
    // The handle is not kept past the transfer, so no later code may reach it through the state.
    easy = nullptr;
    // Posted even when bytes are still unread; read hands those out first and reports the end or
    // the failure after them.
    post(error.domain != 0 ? kStreamEventErrorOccurred : kStreamEventEndEncountered);
    changed.notifyAll();
  }

  // Whether the head just ended is a proxy's answer to CONNECT: libcurl has
  // taken its status as the tunnel's, and no header of the server's own
  // answer has been stored for this request yet.
  bool isTunnelHead() const {
    if (proxyUrl.empty() || target.scheme != "https") return false;
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK || code != head.statusCode)
      return false;
    // The status alone cannot decide: when the proxy answers 200 and then the server answers 200
    // too, both match the CONNECT code. A stored server header marks the second head as the
    // server's.
    return curl_easy_nextheader(easy, CURLH_HEADER, -1, nullptr) == nullptr;
  }

  static size_t onHeader(char* buffer, size_t size, size_t count, void* data) {
    auto* state = static_cast<State*>(data);
    const size_t length = size * count;
    state->headBytes += length;
    // The limit is 262144 bytes. Returning a count other than the one received makes libcurl
    // abort, and the flag turns its general write error into an HTTP parse failure.
    if (state->headBytes > kMaxHeadBytes) {
      state->headTooLarge = true;
      return 0;  // ends the transfer
    }
    const HeadLine line = parseHeadLine(std::string_view(buffer, length));
    if (line.kind == HeadLine::statusLine) {
      // Each status line starts afresh, so headers of an interim answer, a tunnel or an earlier
      // redirection do not leak into the next head.
      state->head = Response{};
      state->head.statusCode = line.statusCode;
    } else if (line.kind == HeadLine::headerLine) {
      state->head.headers.push_back(line.header);
    } else if (line.kind == HeadLine::endOfHead) {
      state->headEnded();
    }
    return length;
  }

  void headEnded() {
    const long code = head.statusCode;
    headBytes = 0;
    if (code >= 100 && code < 200) return;  // an interim response; another follows
    // Taken per head, since after a redirection the handle's effective URL is the new one.
    head.url = effectiveUrl(easy);
    if (isTunnelHead()) {
      // A 2xx tunnel head is dropped, as the server's own answer follows. A refusal is held back
      // until finish, which settles it once the transfer has failed.
      if (code >= 300) tunnelRefused = head;  // the transfer fails; this is its answer
      return;
    }
    if (autoredirect && code >= 300 && code < 400 && head.header("Location") != nullptr) {
      // Not settled yet, because the next answer should become the response. If the redirection
      // fails, the stream ends without a response; if the transfer ends well with no further head,
      // finish settles this one.
      redirection = head;  // libcurl follows it
      return;
    }
    redirection.reset();
    MutexLock lock(mutex);
    settle(head);
  }

  static size_t onBody(char* buffer, size_t size, size_t count, void* data) {
    auto* state = static_cast<State*>(data);
    const size_t length = size * count;
    // Reporting the full length counts the bytes as consumed; a smaller count would abort the
    // transfer before the redirection is followed.
    if (state->redirection) return length;  // the body of a redirection followed
    MutexLock lock(state->mutex);
    if (state->phase == Phase::closed) return CURL_WRITEFUNC_ERROR;
    state->settle(state->head);
    // Checked before appending, so the buffer can pass 1048576 unread bytes by one piece: with
    // 1048575 held, a piece of 16384 is still taken and the next one pauses.
    if (state->available() >= kPauseAbove) {
      // Set under the mutex, where the reader looks for it after taking bytes; without it a
      // drained buffer would never resume the transfer.
      state->paused = true;
      lock.unlock();
      Session::notePaused(state->easy);
      return CURL_WRITEFUNC_PAUSE;  // the same bytes come again once resumed
    }
    // Read bytes are cut off only once they make up half the string, so a cut never moves more
    // bytes than were read. With 1000 bytes held, an offset of 400 leaves it alone, while 500
    // moves the other 500 down.
    if (state->offset > 0 && state->offset >= state->body.size() / 2) {
      state->body.erase(0, state->offset);
      state->offset = 0;
    }
    state->body.append(buffer, length);
    state->post(kStreamEventHasBytesAvailable);
    state->changed.notifyAll();
    return length;
  }

  // Hooks onVerify into the TLS context of a new connection, with the state as its argument.
  static CURLcode onSslContext(CURL*, void* sslContext, void* data) {
    return installCertificateCheck(sslContext, &State::onVerify, data);
  }

  // Session thread, in the handshake of a connection this stream opens.
  static int onVerify(X509_STORE_CTX* store, void* data) {
    auto* state = static_cast<State*>(data);
    bool trusted = false;
    // This is called from C code, which an exception must not pass through; anything thrown while
    // the chain is read or judged counts as a refusal.
    try {
      // The host of the request now made (a redirection's), when no name was sent.
      std::string host = state->target.host;
      if (const auto now = httpTarget(effectiveUrl(state->easy))) host = now->host;
      host = handshakeHost(store, host);
      trusted = defaultServerTrust(platform::trust::ServerTrust(presentedChain(store)), host);
    } catch (...) {
      trusted = false;
    }
    if (!trusted) state->trustRefused = true;
    // OpenSSL takes the verdict from the return value and the reason from the store, so both are
    // set.
    X509_STORE_CTX_set_error(store, trusted ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
    return trusted ? 1 : 0;
  }

  // Splits off Proxy-Authorization so that the proxy's credentials are not sent on to the server.
  // Both lists must convert before either is stored; false makes open fail.
  bool buildHeaders() {
    std::vector<Header> server, toProxy;
    for (const auto& header : request.headers)
      (sameHeaderName(header.name, "Proxy-Authorization") ? toProxy : server).push_back(header);
    auto serverLines = headerLines(server);
    auto proxyLines = headerLines(toProxy);
    if (!serverLines || !proxyLines) return false;
    headers = std::move(*serverLines);
    proxyHeaders = std::move(*proxyLines);
    return true;
  }

  // Leaves proxyUrl empty for a direct connection: no dictionary, or no host text for the
  // request's scheme. The scheme of the first URL decides, and the proxy itself is spoken to over
  // http in both cases.
  void chooseProxy() {
    proxyUrl.clear();
    if (!proxy) return;
    const bool secure = target.scheme == "https";
    const Value* host = proxy->find(secure ? kProxyHTTPSHost : kProxyHTTPHost);
    const Value* port = proxy->find(secure ? kProxyHTTPSPort : kProxyHTTPPort);
    if (host == nullptr || host->asString() == nullptr || host->asString()->empty()) return;
    std::string name = *host->asString();
    if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
    const int number = port != nullptr && port->isNumeric() ? port->intValue() : 80;
    // A missing, non-numeric or out-of-range port becomes 80, so 70000 gives 80 and 3128 stays.
    proxyUrl = "http://" + name + ":" + std::to_string(number > 0 && number < 65536 ? number : 80);
  }

  // Needs the header lists and the proxy URL built beforehand. The handle points into this state
  // for its callbacks, lists and error text; a null handle means libcurl could not create one.
  EasyHandle makeEasy(std::chrono::milliseconds connectTimeout) {
    EasyHandle handle(curl_easy_init());
    CURL* e = handle.get();
    if (e == nullptr) return handle;
    setCommonOptions(e, request.url, headers.get(), connectTimeout, errorText,
                     {&State::onSslContext, &State::onHeader, &State::onBody, this});
    // Keeps the two lists apart, so a tunnelled request does not show the proxy's headers to the
    // server or the server's headers to the proxy.
    curl_easy_setopt(e, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, proxyHeaders.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, autoredirect ? 1L : 0L);
    // Sixteen redirections are followed; one more ends the transfer, which errorFor reports as a
    // redirection loop.
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirections));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Credentials the caller set go to the URL's own server only.
    curl_easy_setopt(e, CURLOPT_UNRESTRICTED_AUTH, 0L);
    // A tunnel's heads are seen (and kept from the response), so that a
    // refusal (407) can be answered.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str());  // "" ignores the environment
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (lowSpeedLimit > 0 && lowSpeedTime > 0) {
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, lowSpeedLimit);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, lowSpeedTime);
    }
    if (maximumDuration > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, maximumDuration * 1000L);
    // The first option refuses a connection left open earlier, the second closes this one
    // afterwards. Both are needed for a connection of the stream's own.
    if (!persistent) {
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    }
    // Without this libcurl would wait for a body that an answer to HEAD does not bring, even when
    // Content-Length names one.
    if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (!request.body.empty()) {
      // The size has to be set before the copy is made: libcurl otherwise measures the body with
      // strlen and would cut it at the first zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
      // Setting a body turns the request into a POST, so another method, such as PUT, has to be
      // named over it.
      if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    return handle;
  }
};

// Both URL and headers are checked before any state exists, so a stream that was created has a
// usable target and no header that isSendableHeader rejects.
std::unique_ptr<ReadStream> ReadStream::createForHTTPRequest(std::pmr::memory_resource* allocator,
                                                             const Request& request) {
  auto target = httpTarget(request.url);
  if (!target) return nullptr;
  for (const auto& header : request.headers)
    if (!isSendableHeader(header)) return nullptr;
  return std::unique_ptr<ReadStream>(
      new ReadStream(std::make_shared<State>(allocator, request, std::move(*target))));
}

ReadStream::~ReadStream() { close(); }

std::pmr::memory_resource* ReadStream::allocator() const { return state_->memory; }

// Writes the owner's fields without the lock, which holds because nothing else reads them before
// open. Once the phase has moved on the session thread may be reading them, so changes are
// refused. A Response as value is refused as well.
bool ReadStream::setProperty(std::string_view key, const PropertyValue& value) {
  const auto* plain = std::get_if<Value>(&value);
  {
    MutexLock lock(state_->mutex);
    if (state_->phase != Phase::created || plain == nullptr) return false;
  }
  if (key == kReadStreamPropertyHTTPShouldAutoredirect ||
      key == kReadStreamPropertyHTTPAttemptPersistentConnection) {
    if (!plain->isNumeric()) return false;
    (key == kReadStreamPropertyHTTPShouldAutoredirect ? state_->autoredirect : state_->persistent) =
        plain->boolValue();
    return true;
  }
  if (key == kReadStreamPropertyLowSpeedLimit || key == kReadStreamPropertyLowSpeedTime ||
      key == kReadStreamPropertyMaximumDuration) {
    if (!plain->isNumeric() || plain->intValue() < 0) return false;
    long& bound = key == kReadStreamPropertyLowSpeedLimit  ? state_->lowSpeedLimit
                  : key == kReadStreamPropertyLowSpeedTime ? state_->lowSpeedTime
                                                           : state_->maximumDuration;
    bound = static_cast<long>(plain->intValue());
    return true;
  }
  if (key == kReadStreamPropertyHTTPProxy) {
    // A null value takes back an earlier dictionary, and the request goes direct again.
    if (plain->isNull()) {
      state_->proxy.reset();
      return true;
    }
    if (plain->asDictionary() == nullptr) return false;
    state_->proxy = *plain->asDictionary();
    return true;
  }
  return false;
}

// Only the response is written by the session thread, so only its two keys need the lock. Unset
// proxies, the three transfer bounds and unknown keys give nothing.
std::optional<PropertyValue> ReadStream::copyProperty(std::string_view key) const {
  if (key == kReadStreamPropertyHTTPResponseHeader || key == kReadStreamPropertyHTTPFinalURL) {
    MutexLock lock(state_->mutex);
    if (!state_->response) return std::nullopt;
    if (key == kReadStreamPropertyHTTPFinalURL) return PropertyValue(Value(state_->response->url));
    return PropertyValue(*state_->response);
  }
  if (key == kReadStreamPropertyHTTPShouldAutoredirect) return PropertyValue(Value(state_->autoredirect));
  if (key == kReadStreamPropertyHTTPAttemptPersistentConnection)
    return PropertyValue(Value(state_->persistent));
  if (key == kReadStreamPropertyHTTPProxy && state_->proxy) return PropertyValue(Value(*state_->proxy));
  return std::nullopt;
}

// Everything that can fail comes before the phase changes, so a false return from a stream not
// opened before leaves it in its created phase.
bool ReadStream::open() {
  State& state = *state_;
  {
    MutexLock lock(state.mutex);
    if (state.phase != Phase::created) return false;
  }
  if (!ensureCurl() || !state.buildHeaders()) return false;
  state.chooseProxy();
  EasyHandle easy = state.makeEasy(secondsSetting("ConnectTimeout"));
  if (!easy) return false;
  // Set before the transfer is added, because callbacks may start on the session thread before add
  // returns, and they use this pointer.
  state.easy = easy.get();
  const auto idle = secondsSetting("IdleTimeout");
  {
    MutexLock lock(state.mutex);
    // Must also precede add: a transfer that ends at once would otherwise be finished while status
    // still reports notOpen.
    state.phase = Phase::opened;
  }
  // The session keeps the state until the transfer has finished: the
  // handle's callbacks point at it.
  Session::Transfer transfer = streamSession().add(
      std::move(easy), idle, [self = state_](CURLcode code, TransferEnd end) { self->finish(code, end); });
  // Resuming and cancelling happen in read and close, which belong to the owner's thread, so
  // neither can run before this assignment.
  MutexLock lock(state.mutex);
  state.transfer = transfer;
  return true;
}

// Hands out buffered bytes first, then the end or the failure, and waits only when there is
// neither. The loop looks at everything again after each wake-up, since a wake-up alone does not
// promise bytes.
long ReadStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  for (;;) {
    if (state.phase != Phase::opened) return -1;
    if (const std::size_t available = state.available(); available > 0) {
      const std::size_t count = std::min(available, maxLength);
      std::memcpy(buffer, state.body.data() + state.offset, count);
      state.offset += count;
      if (state.offset == state.body.size()) {
        state.body.clear();
        state.offset = 0;
      }
      // Resumes below 524288 unread bytes rather than just under the pause mark, so a reader
      // taking small pieces does not stop and restart the transfer at each one.
      if (state.paused && state.available() < kPauseAbove / 2) {
        state.paused = false;
        state.transfer.resume();
      }
      return static_cast<long>(count);
    }
    if (state.finished) return state.failure.domain != 0 ? -1 : 0;
    // With no room for a byte there is nothing to wait for, so an empty read returns instead of
    // blocking.
    if (maxLength == 0) return 0;
    // The transfer always ends: its connect and idle time-outs bound the wait.
    state.changed.wait(state.mutex);
  }
}

StreamStatus ReadStream::status() const {
  MutexLock lock(state_->mutex);
  return state_->status();
}

StreamError ReadStream::error() const {
  MutexLock lock(state_->mutex);
  // Agrees with status: the failure shows only after the last buffered byte has been read, and a
  // closed stream reports no error.
  return state_->phase == Phase::opened && state_->finished && state_->available() == 0 ? state_->failure
                                                                                        : StreamError{};
}

void ReadStream::close() {
  State& state = *state_;
  Session::Transfer transfer;
  {
    // Declared before the lock, so the buffer is freed after the mutex is released. It uses the
    // same resource as the body, which swapping pmr strings requires; clear() alone would keep the
    // memory.
    std::pmr::string released(state.memory);
    MutexLock lock(state.mutex);
    if (state.phase == Phase::closed) return;
    const bool running = state.phase == Phase::opened && !state.finished;
    state.phase = Phase::closed;
    state.loop = nullptr;
    state.loopRef = RunLoopRef();
    ++state.generation;
    // The buffer goes back to its resource now: the state may outlive the
    // stream by the transfer's end, and the resource may not.
    state.body.swap(released);
    state.offset = 0;
    // Wakes a waiting read, which then finds the phase closed and returns -1.
    state.changed.notifyAll();
    if (running) transfer = state.transfer;
  }
  // Called without the mutex, because finish takes the same one when the transfer ends.
  transfer.cancel();
}

// Events already queued are not dropped here: they reach the new client if it asked for them.
// Bytes already buffered are not announced either until more arrive or the stream is scheduled.
void ReadStream::setClient(unsigned events, std::function<void(StreamEvent)> client) {
  MutexLock lock(state_->mutex);
  state_->clientEvents = client ? events : 0;
  state_->client = std::move(client);
  state_->bytesEventPending = false;
}

// Replaces an earlier loop; the new generation cancels what was queued on it. An open event from
// before is not repeated.
void ReadStream::scheduleWithRunLoop(RunLoop& loop) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  if (state.phase == Phase::closed) return;
  state.loop = &loop;
  state.loopRef = loop.ref();
  ++state.generation;
  state.bytesEventPending = false;
  // What happened before the stream was scheduled is told now.
  if (state.available() > 0) state.post(kStreamEventHasBytesAvailable);
  if (state.finished && state.available() == 0)
    state.post(state.failure.domain != 0 ? kStreamEventErrorOccurred : kStreamEventEndEncountered);
}

// A loop other than the current one is ignored. Events already queued fail the generation check,
// and on the loop's own thread no callback can be halfway through.
void ReadStream::unscheduleFromRunLoop(RunLoop& loop) {
  MutexLock lock(state_->mutex);
  if (state_->loop != &loop) return;
  state_->loop = nullptr;
  state_->loopRef = RunLoopRef();
  ++state_->generation;
}

}  // namespace platform::http
