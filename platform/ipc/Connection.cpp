#include "platform/ipc/Connection.h"

#include <algorithm>
#include <cerrno>

#include "platform/ipc/Payload.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/notify/NotificationCenter.h"

namespace platform::ipc {

namespace {
// How long a release waits at most for the server to read what was sent.
constexpr std::chrono::duration<double> kReleaseWait{2.0};

Deadline after(std::chrono::duration<double> span) {
  if (span.count() < 0) span = std::chrono::duration<double>(0);
  // Clamp "wait very long" to something steady_clock can represent.
  if (span.count() > 1e9) span = std::chrono::duration<double>(1e9);
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}
}  // namespace

std::shared_ptr<Connection> Connection::connect(const std::string& name, ConnectionOptions options) {
  const auto path = registeredNamePath(name, options.scope);
  if (!path) return nullptr;
  UniqueFd fd = connectStream(*path);
  if (!fd) return nullptr;
  auto channel = std::make_shared<FrameChannel>(std::move(fd));
  channel->setWaitingReceive();
  return std::shared_ptr<Connection>(new Connection(name, std::move(channel), std::move(options)));
}

Connection::Connection(std::string name, std::shared_ptr<FrameChannel> channel, ConnectionOptions options)
    : name_(std::move(name)), channel_(std::move(channel)), options_(std::move(options)) {}

Connection::~Connection() { release(); }

void Connection::release() {
  MutexLock lock(mutex_);
  if (valid_ && oneWayUnanswered_ && channel_->shutdownWrite()) {
    // The server closes once it has read our end, after serving every frame
    // before it; what it sends meanwhile is of no use any more.
    const auto deadline = after(std::min(options_.requestTimeout, kReleaseWait));
    while (channel_->receive(deadline)) {
    }
  }
  oneWayUnanswered_ = false;
  valid_ = false;
  channel_->close();
}

void Connection::setRequestTimeout(std::chrono::duration<double> timeout) {
  MutexLock lock(mutex_);
  options_.requestTimeout = timeout;
}

void Connection::setReplyTimeout(std::chrono::duration<double> timeout) {
  MutexLock lock(mutex_);
  options_.replyTimeout = timeout;
}

void Connection::setAuthentication(Authentication authentication) {
  MutexLock lock(mutex_);
  options_.authentication = std::move(authentication);
}

void Connection::announceDeath() {
  {
    MutexLock lock(mutex_);
    if (deathAnnounced_) return;
    deathAnnounced_ = true;
  }
  Notification died;
  died.name = kConnectionDidDieNotification;
  died.sender = this;
  NotificationCenter::local().post(died);
}

void Connection::dieLocked(const std::string& reason, bool nothingSent) {
  valid_ = false;
  channel_->close();
  throw Exception(kInvalidReceivePortException, reason, nothingSent);
}

void Connection::sendLocked(Frame frame) {
  std::size_t written = 0;
  if (channel_->send(frame, after(options_.requestTimeout), &written)) return;
  const bool nothingSent = written == 0 && (errno == EPIPE || errno == ECONNRESET);
  if (errno == ETIMEDOUT) {
    // The frame may be half written: the stream cannot be used any more.
    valid_ = false;
    throw Exception(kPortTimeoutException, "[NSPortCoder sendBeforeTime:] timeout");
  }
  // A server that refused us answered before closing: report its reason.
  const auto deadline = after(std::chrono::seconds(1));
  while (auto frame = channel_->receive(deadline)) {
    if (frame->kind == Frame::Kind::Exception && frame->sequence == 0) {
      valid_ = false;
      channel_->close();
      auto [name, reason] = decodeExceptionPayload(frame->payload);
      throw Exception(name.empty() ? kFailedAuthenticationException : name, reason);
    }
  }
  dieLocked("connection went invalid while sending", nothingSent);
}

void Connection::handshakeLocked() {
  if (handshakeSent_) return;
  Frame hello;
  hello.kind = Frame::Kind::Handshake;
  hello.payload = options_.authentication.ownData;
  sendLocked(std::move(hello));
  handshakeSent_ = true;
}

void Connection::readHandshakeLocked(const Frame& frame) {
  if (!options_.authentication.accepts(frame.payload)) {
    valid_ = false;
    channel_->close();
    throw Exception(kFailedAuthenticationException, "server's authentication data was refused");
  }
  peerAuthenticated_ = true;
}

std::uint64_t Connection::sendRequestLocked(Frame::Kind kind, const std::string& selector,
                                            const std::vector<Value>& arguments) {
  handshakeLocked();
  Frame request;
  request.kind = kind;
  request.sequence = nextSequence_++;
  request.selector = selector;
  request.payload = encodePayload(arguments);
  const auto sequence = request.sequence;
  sendLocked(std::move(request));
  return sequence;
}

Value Connection::call(const std::string& selector, const std::vector<Value>& arguments) {
  try {
    MutexLock lock(mutex_);
    if (!valid_) throw Exception(kInvalidSendPortException, "connection is invalid");
    const auto sequence = sendRequestLocked(Frame::Kind::Call, selector, arguments);
    const auto deadline = after(options_.replyTimeout);
    while (true) {
      // The reply's result is decoded where it lies in the receive buffer;
      // everything else is taken out of the frame and acted on afterwards.
      const bool authenticated = peerAuthenticated_;
      Frame::Kind kind{};
      std::uint64_t replyTo = 0;
      Frame handshake;
      std::pair<std::string, std::string> exception;
      std::optional<Value> result;
      const bool received = channel_->receiveInPlace(deadline, [&](const FrameView& frame) {
        kind = frame.kind;
        replyTo = frame.sequence;
        if (kind == Frame::Kind::Handshake) {
          handshake.payload.assign(frame.payload.begin(), frame.payload.end());
        } else if (kind == Frame::Kind::Exception) {
          exception = decodeExceptionPayload(frame.payload);
        } else if (kind == Frame::Kind::Reply && replyTo == sequence && authenticated) {
          result = decodeResultPayload(frame.payload);
        }
      });
      if (!received) {
        if (channel_->isOpen())
          throw Exception(kPortTimeoutException, "[NSPortCoder sendBeforeTime:] timeout");
        dieLocked("connection went invalid while waiting for a reply");
      }
      switch (kind) {
        case Frame::Kind::Handshake:
          readHandshakeLocked(handshake);
          continue;
        case Frame::Kind::Exception: {
          auto& [name, reason] = exception;
          if (replyTo == 0) {
            // The server refused this side: it closes the connection too.
            valid_ = false;
            channel_->close();
            throw Exception(name.empty() ? kFailedAuthenticationException : name, reason);
          }
          if (replyTo != sequence) continue;  // a late answer to a timed-out call
          throw Exception(name, reason);
        }
        case Frame::Kind::Reply: {
          if (replyTo != sequence) continue;
          oneWayUnanswered_ = false;  // served in order: everything before it was read
          if (!authenticated) {
            valid_ = false;
            channel_->close();
            throw Exception(kFailedAuthenticationException, "server did not authenticate");
          }
          if (!result) dieLocked("malformed reply");
          return std::move(*result);
        }
        default:
          continue;  // clients are not called back
      }
    }
  } catch (const Exception& e) {
    if (e.name() == kInvalidReceivePortException) announceDeath();
    throw;
  }
}

void Connection::callOneWay(const std::string& selector, const std::vector<Value>& arguments) {
  try {
    MutexLock lock(mutex_);
    if (!valid_) throw Exception(kInvalidSendPortException, "connection is invalid");
    // A peer that has gone is found by the send itself (EPIPE, nothing sent).
    sendRequestLocked(Frame::Kind::OneWayCall, selector, arguments);
    oneWayUnanswered_ = true;
  } catch (const Exception& e) {
    if (e.name() == kInvalidReceivePortException) announceDeath();
    throw;
  }
}

bool Connection::isInvalidated() const { return !valid_; }

bool Connection::isValid() {
  bool dead = false;
  {
    MutexLock lock(mutex_);
    if (!valid_) return false;
    if (channel_->peerHasClosed()) {
      valid_ = false;
      dead = true;
    }
  }
  if (dead) announceDeath();
  return !dead;
}

void Connection::invalidate() {
  valid_ = false;
  channel_->close();
}

}  // namespace platform::ipc
