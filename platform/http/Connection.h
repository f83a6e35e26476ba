#pragma once

#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/AuthenticationChallenge.h"
#include "platform/http/Curl.h"
#include "platform/http/Request.h"
#include "platform/http/Session.h"
#include "platform/runloop/RunLoop.h"

namespace platform::http {

// What a connection tells its owner. The trust questions come on the
// session's thread, in the middle of the TLS handshake of each connection
// made for the request; everything else comes on the run loop the connection
// was started for, and never once that loop is gone.
class ConnectionDelegate {
 public:
  virtual ~ConnectionDelegate() = default;

  // Session thread. True to answer the challenges of this protection space
  // in willSendRequestForAuthenticationChallenge; otherwise the default
  // handling decides. Server-trust challenges are the only ones raised.
  virtual bool canAuthenticateAgainstProtectionSpace(const ProtectionSpace&) { return false; }
  // Session thread. An unanswered challenge is cancelled.
  virtual void willSendRequestForAuthenticationChallenge(AuthenticationChallenge& challenge) {
    challenge.performDefaultHandlingForAuthenticationChallenge();
  }
  // Asked when the connection starts. This client keeps no credentials and
  // reads none from the system (no .netrc), whatever the answer.
  virtual bool connectionShouldUseCredentialStorage() { return true; }

  // Run loop. The response head (final status, never 1xx), once.
  virtual void didReceiveResponse(const Response&) {}
  // Run loop. The connection failed; nothing follows.
  virtual void didFailWithError(const Error&) {}
  // Run loop. The exchange ended well; nothing follows.
  virtual void didFinishLoading() {}
};

// One request, started at once on a session, like the platform's URL
// connection. The default handling of server trust is the platform's
// evaluation (system anchors, host name). Each connection is new (no reuse,
// no resumed TLS session), so every one is judged by the delegate. A
// response body is read and dropped (the delegate gets no data), and the
// transfer ends quietly after the first megabyte of it. Proxies come from
// the environment as libcurl reads them (https_proxy, no_proxy, ...);
// redirects are not followed. Any thread may start or cancel a connection; a
// connection may outlive its session (destroying the session cancels it).
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Null when the connection cannot be made: not an absolute http or https
  // URL, a header that cannot be sent (a bad name, a line break, a
  // Content-Length other than the body's), no libcurl handle.
  static std::shared_ptr<Connection> start(Session& session, Request request,
                                           std::shared_ptr<ConnectionDelegate> delegate, RunLoopRef loop);

  // The delegate hears nothing more once the cancellation reaches the
  // session; a response or error already on its way to the loop still comes.
  void cancel();
  const Request& request() const { return request_; }

  // Use start().
  Connection(Request request, std::shared_ptr<ConnectionDelegate> delegate, RunLoopRef loop);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

 private:
  struct Parsed;
  bool configure();
  void transferFinished(CURLcode code, TransferEnd end);
  void deliver(std::function<void(ConnectionDelegate&)> event);
  bool judgeServerTrust(X509_STORE_CTX* store);
  Error errorFor(CURLcode code, TransferEnd end) const;

  static CURLcode sslContext(CURL* easy, void* sslContext, void* data);
  static int verifyCertificate(X509_STORE_CTX* store, void* data);
  static size_t readBody(char* buffer, size_t size, size_t count, void* data);
  static int seekBody(void* data, curl_off_t offset, int origin);
  static size_t headerLine(char* buffer, size_t size, size_t count, void* data);
  static size_t bodyData(char* buffer, size_t size, size_t count, void* data);

  const Request request_;
  const std::shared_ptr<ConnectionDelegate> delegate_;
  const RunLoopRef loop_;
  std::string host_;
  int port_ = 0;
  EasyHandle easy_;  // until handed to the session
  HeaderList headers_;
  char errorText_[CURL_ERROR_SIZE] = "";
  std::atomic<bool> cancelled_{false};
  Session::Transfer transfer_;  // set by start, before anyone else has the connection

  // Session thread only, while the transfer runs.
  std::size_t bodyOffset_ = 0;
  Response response_;
  bool responseDelivered_ = false;
  std::size_t headerBytes_ = 0;
  bool headTooLarge_ = false;
  std::size_t discarded_ = 0;
  bool endedAfterResponse_ = false;
  bool trustRefused_ = false;
};

}  // namespace platform::http
