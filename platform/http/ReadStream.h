#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/http/Request.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

namespace platform::http {

// The error of a stream: a domain and a code, as the platform's streams
// report them. Domain 0 means no error.
struct StreamError {
  long domain = 0;
  int error = 0;
  bool operator==(const StreamError&) const = default;
};

inline constexpr long kStreamErrorDomainCustom = -1;
inline constexpr long kStreamErrorDomainPOSIX = 1;
inline constexpr long kStreamErrorDomainSSL = 3;
inline constexpr long kStreamErrorDomainHTTP = 4;
inline constexpr long kStreamErrorDomainNetDB = 12;

// POSIX codes with the platform's numbers, whatever this system calls them.
inline constexpr int kStreamErrorPOSIXIO = 5;
inline constexpr int kStreamErrorPOSIXConnectionReset = 54;
inline constexpr int kStreamErrorPOSIXTimedOut = 60;  // connecting, or no byte for the idle time
inline constexpr int kStreamErrorPOSIXConnectionRefused = 61;
// The HTTP domain's codes.
inline constexpr int kStreamErrorHTTPParseFailure = -1;
inline constexpr int kStreamErrorHTTPRedirectionLoop = -2;
inline constexpr int kStreamErrorHTTPBadURL = -3;
// A host name that does not resolve.
inline constexpr int kStreamErrorNetDBNoName = 8;
// TLS: the server's certificate is not trusted, or the handshake failed.
inline constexpr int kStreamErrorSSLCertificateInvalid = -9807;
inline constexpr int kStreamErrorSSLProtocol = -9800;
// The custom domain's codes: a bound the caller set on the transfer (below).
inline constexpr int kStreamErrorTransferTooSlow = 1;
inline constexpr int kStreamErrorTransferTooLong = 2;

// The platform's stream status values.
enum class StreamStatus {
  notOpen = 0,
  opening = 1,
  open = 2,
  reading = 3,
  writing = 4,
  atEnd = 5,
  closed = 6,
  error = 7,
};

// The platform's stream event bits.
enum StreamEvent : unsigned {
  kStreamEventNone = 0,
  kStreamEventOpenCompleted = 1,
  kStreamEventHasBytesAvailable = 2,
  kStreamEventCanAcceptBytes = 4,
  kStreamEventErrorOccurred = 8,
  kStreamEventEndEncountered = 16,
};

// Properties by name.
// bool, default false: follow redirections (to http and https only, at most
// kMaxRedirections), so the response is the last one's.
inline constexpr std::string_view kReadStreamPropertyHTTPShouldAutoredirect = "HTTPShouldAutoredirect";
// bool, default false: keep the connection open for later requests to the
// same server, and take one that an earlier stream left open.
inline constexpr std::string_view kReadStreamPropertyHTTPAttemptPersistentConnection =
    "HTTPAttemptPersistentConnection";
// A dictionary with the keys below; without it (or for a scheme it names no
// proxy for) the request goes straight to the server, whatever the
// environment says.
inline constexpr std::string_view kReadStreamPropertyHTTPProxy = "HTTPProxy";
// Copy only: the response head (a Response) once it has arrived.
inline constexpr std::string_view kReadStreamPropertyHTTPResponseHeader = "HTTPResponseHeader";
// Copy only: the URL of the last request made (after redirections), text.
inline constexpr std::string_view kReadStreamPropertyHTTPFinalURL = "HTTPFinalURL";
// Bounds of this system's own, numbers (0, the default, means none): a
// transfer averaging fewer than LowSpeedLimit bytes per second over
// LowSpeedTime seconds ends with kStreamErrorTransferTooSlow, one lasting
// longer than MaximumDuration seconds with kStreamErrorTransferTooLong (both
// in the custom domain), so that a hostile server cannot hold a reader.
inline constexpr std::string_view kReadStreamPropertyLowSpeedLimit = "LowSpeedLimit";
inline constexpr std::string_view kReadStreamPropertyLowSpeedTime = "LowSpeedTime";
inline constexpr std::string_view kReadStreamPropertyMaximumDuration = "MaximumDuration";

// Keys of the proxy dictionary: host texts and port numbers for http and
// for https requests (an https request goes through a CONNECT tunnel).
inline constexpr const char* kProxyHTTPHost = "HTTPProxy";
inline constexpr const char* kProxyHTTPPort = "HTTPPort";
inline constexpr const char* kProxyHTTPSHost = "HTTPSProxy";
inline constexpr const char* kProxyHTTPSPort = "HTTPSPort";

inline constexpr int kMaxRedirections = 16;

// Install settings of the streams' time-outs, in seconds (text), read when a
// stream opens: group "http", keys "ConnectTimeout" and "IdleTimeout"
// (no byte moving once connected), both 60 by default.
inline constexpr const char* kReadStreamSettingsGroup = "http";

using PropertyValue = std::variant<platform::Value, Response>;

// The platform's HTTP read stream: one request, its response head as a
// property and its body read through a blocking `read`. Transfers run on one
// libcurl session thread shared by every read stream of the process, so
// persistent connections serve later streams; a stream scheduled on a run
// loop has its client told of events there.
//
// A stream is used by one thread at a time (its owner); only the client
// callback runs elsewhere, on the loop it is scheduled on. TLS is checked
// against the platform's anchors and the URL's host. Authentication is the
// caller's business (see Authentication); a 401 or 407 is a response like
// any other.
class ReadStream {
 public:
  // Null when the request cannot be sent: not an absolute http or https URL,
  // or a header that cannot be sent. Buffers come from `allocator` (the
  // default resource when null).
  static std::unique_ptr<ReadStream> createForHTTPRequest(std::pmr::memory_resource* allocator,
                                                          const Request& request);
  ~ReadStream();  // closes
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  // Before open only; false for an unknown key, a value of the wrong kind,
  // or once opened.
  bool setProperty(std::string_view key, const PropertyValue& value);
  std::optional<PropertyValue> copyProperty(std::string_view key) const;

  // Starts the request; false when it cannot be started (or was before).
  bool open();
  // Waits until body bytes, the end or an error are there: the count of
  // bytes copied, 0 at the end, -1 on an error (the body ended early, the
  // server could not be reached, a time-out) or when not open.
  long read(std::uint8_t* buffer, std::size_t maxLength);
  StreamStatus status() const;
  StreamError error() const;
  // Ends the request; bytes not read are dropped. Any later read gives -1.
  void close();

  // The client is told of the events in `events` on the loop the stream is
  // scheduled on; an empty function removes it. After unscheduling on the
  // loop's own thread the client is not called again.
  void setClient(unsigned events, std::function<void(StreamEvent)> client);
  void scheduleWithRunLoop(RunLoop& loop);
  void unscheduleFromRunLoop(RunLoop& loop);

  // The memory resource this stream allocates from.
  std::pmr::memory_resource* allocator() const;

  struct State;

 private:
  explicit ReadStream(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::http
