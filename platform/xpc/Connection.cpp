/*
 * Carries calls and their answers over a frame channel. An outgoing call is encoded, numbered and
 * recorded in pending_ before it is posted; the answering frame with the same sequence removes
 * that entry and runs its reply or error handler. Frames and channel losses arrive from the I/O
 * loop and are passed to the connection's queue, while mutex_ guards the state shared with sending
 * threads. Nothing is posted before resume, and both a lost peer and invalidate end by failing
 * whatever is still pending.
 */
#include "platform/xpc/Connection.h"

#include <stdexcept>

#include "platform/ipc/Exception.h"
#include "platform/ipc/Payload.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/xpc/Runtime.h"

namespace platform::xpc {

namespace {
// A peer that reads nothing, or leaves a frame half sent, for this long has
// hung; its connection is given up.
constexpr std::chrono::duration<double> kPeerTimeout{30.0};

ipc::ChannelLimits channelLimits() {
  ipc::ChannelLimits limits;
  limits.frameTimeout = kPeerTimeout;
  limits.sendTimeout = kPeerTimeout;
  return limits;
}
}  // namespace

namespace detail {

// Shared by the copies of one Reply, so its destructor marks the moment when nobody can answer any
// more. The connection is held weakly: a reply kept for later does not keep a finished connection
// alive.
struct ReplyState {
  std::weak_ptr<Connection> connection;
  std::uint64_t sequence = 0;
  bool expects = false;
  // Copies may answer from different threads; the exchange on this flag lets one of them through.
  std::atomic<bool> sent{false};

  ~ReplyState() {
    if (expects && !sent)
      if (auto c = connection.lock())
        c->sendReply(sequence, ipc::Frame::Kind::Exception,
                     ipc::encodeExceptionPayload(ipc::kGenericException, "The call was never answered."), {});
  }
};

}  // namespace detail

// Reply

void Reply::send(Message message) const {
  // exchange returns the old value, so the first send or fail claims the answer and later ones
  // return here. Empty and one-way replies stop before the flag is touched.
  if (!state_ || !state_->expects || state_->sent.exchange(true)) return;
  auto connection = state_->connection.lock();
  if (!connection) return;
  std::vector<std::uint8_t> payload;
  try {
    payload = ipc::encodePayload(message.arguments);
  } catch (const std::exception& error) {
    // The answer is already claimed, so calling fail here would do nothing; the exception frame
    // has to go out directly.
    connection->sendReply(state_->sequence, ipc::Frame::Kind::Exception,
                          ipc::encodeExceptionPayload(ipc::kGenericException, error.what()), {});
    return;
  }
  connection->sendReply(state_->sequence, ipc::Frame::Kind::Reply, std::move(payload),
                        std::move(message.fds));
}

void Reply::fail(const std::string& reason) const {
  if (!state_ || !state_->expects || state_->sent.exchange(true)) return;
  if (auto connection = state_->connection.lock())
    connection->sendReply(state_->sequence, ipc::Frame::Kind::Exception,
                          ipc::encodeExceptionPayload(ipc::kGenericException, reason), {});
}

bool Reply::expectsReply() const { return state_ && state_->expects; }

// RemoteObjectProxy

void RemoteObjectProxy::send(const std::string& selector, Message message, ReplyHandler reply) const {
  // Without a connection there is no queue to report on, so the handler runs inside this call, on
  // the caller's thread.
  if (!connection_) {
    if (errorHandler_) errorHandler_(Error{Error::kConnectionInvalid, "The proxy has no connection."});
    return;
  }
  connection_->send(selector, std::move(message), std::move(reply), errorHandler_, false);
}

// A one-way message gets no pending entry, so neither a refusal nor a later loss reaches the error
// handler.
void RemoteObjectProxy::sendOneWay(const std::string& selector, Message message) const {
  if (connection_) connection_->send(selector, std::move(message), nullptr, errorHandler_, true);
}

// Connection

Connection::Connection(Kind kind, std::string name, std::filesystem::path socketPath)
    : kind_(kind),
      name_(std::move(name)),
      socketPath_(std::move(socketPath)),
      queue_(std::make_shared<detail::DeliveryQueue>("com.quarix.xpc.connection." + name_)) {}

// The last owner is gone, so the channel callbacks can no longer lock their weak pointer and
// mutex_ is not needed.
Connection::~Connection() {
  if (channel_) channel_->close();
}

std::shared_ptr<Connection> Connection::createWithMachServiceName(const std::string& name, std::uint64_t) {
  // Privileged and per-user services share one namespace here: the
  // registered names of the system root.
  auto path = ipc::registeredNamePath(name);
  // A name that has no path still yields a connection, with an empty path; resume then fails to
  // connect and invalidates it, so the caller learns of it through the handlers.
  return std::shared_ptr<Connection>(new Connection(Kind::MachService, name, path.value_or("")));
}

std::shared_ptr<Connection> Connection::createWithEndpoint(const Endpoint& endpoint) {
  return std::shared_ptr<Connection>(new Connection(Kind::Endpoint, "", endpoint.path()));
}

std::shared_ptr<Connection> Connection::createAccepted(UniqueFd fd, std::string name) {
  auto connection = std::shared_ptr<Connection>(new Connection(Kind::Accepted, std::move(name), {}));
  MutexLock lock(connection->mutex_);
  // The credentials must be read before the descriptor is moved on the next line. The descriptor
  // then waits in acceptedFd_ until resume, which leaves time to set handlers and the exported
  // object.
  connection->peer_ = ipc::peerCredentials(fd.get());
  connection->acceptedFd_ = std::move(fd);
  return connection;
}

void Connection::setExportedInterface(Interface interface) {
  MutexLock lock(mutex_);
  exportedInterface_ = std::move(interface);
}

void Connection::setExportedObject(std::shared_ptr<ExportedObject> object) {
  MutexLock lock(mutex_);
  // finishInvalidation drops the exported object once; one stored after that would stay for the
  // connection's whole life, and for ever if it owned the connection.
  if (state_ != State::Invalidated) exportedObject_ = std::move(object);
}

void Connection::setRemoteObjectInterface(Interface interface) {
  MutexLock lock(mutex_);
  remoteInterface_ = std::move(interface);
}

std::optional<Interface> Connection::remoteObjectInterface() const {
  MutexLock lock(mutex_);
  return remoteInterface_;
}

RemoteObjectProxy Connection::remoteObjectProxy() { return RemoteObjectProxy(shared_from_this(), nullptr); }

RemoteObjectProxy Connection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
  return RemoteObjectProxy(shared_from_this(), std::move(handler));
}

void Connection::setInterruptionHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  if (state_ != State::Invalidated) interruptionHandler_ = std::move(handler);
}

void Connection::setInvalidationHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  // Tests the report and not the state: a handler set after invalidate but before
  // finishInvalidation has run on the queue is still called.
  if (!invalidationReported_) invalidationHandler_ = std::move(handler);
}

Executor& Connection::queue() { return *queue_; }

bool Connection::isInvalidated() const {
  MutexLock lock(mutex_);
  return state_ == State::Invalidated;
}

pid_t Connection::processIdentifier() const {
  MutexLock lock(mutex_);
  return peer_ ? peer_->pid : 0;
}

uid_t Connection::effectiveUserIdentifier() const {
  MutexLock lock(mutex_);
  return peer_ ? peer_->uid : 0;
}

gid_t Connection::effectiveGroupIdentifier() const {
  MutexLock lock(mutex_);
  return peer_ ? peer_->gid : 0;
}

// Leaves Suspended once; further calls return at the state check. The held messages and the
// channel are taken under the lock but used after it, because both invalidate and transmit lock
// mutex_ themselves. If connecting fails, the held calls still have their entries in pending_, and
// invalidate fails them from there.
void Connection::resume() {
  std::vector<Outgoing> held;
  std::shared_ptr<ipc::FrameChannel> channel;
  bool failed = false;
  {
    MutexLock lock(mutex_);
    if (state_ != State::Suspended) return;
    state_ = State::Active;
    if (kind_ == Kind::Accepted) {
      channel_ = std::make_shared<ipc::FrameChannel>(std::move(acceptedFd_));
      startChannelLocked();
    } else if (!ensureChannelLocked()) {
      // Connected at once, so that a peer that goes away is noticed even
      // before the first message.
      failed = true;
    }
    held = std::move(held_);
    held_.clear();
    channel = channel_;
  }
  if (failed) {
    invalidate();
    return;
  }
  for (auto& outgoing : held) transmit(channel, std::move(outgoing));
}

// Returns true with a usable channel, or false when there is no path or nobody accepts; both
// callers then invalidate for good. Connecting under the lock means that two threads sending after
// an interruption cannot open two channels.
bool Connection::ensureChannelLocked() {
  if (channel_) return true;
  if (socketPath_.empty()) return false;
  auto fd = ipc::connectStream(socketPath_);
  if (!fd) return false;
  channel_ = std::make_shared<ipc::FrameChannel>(std::move(fd));
  // After a reconnect the peer may be another process, so its credentials replace the old ones.
  if (channel_->peer()) peer_ = channel_->peer();
  startChannelLocked();
  return true;
}

// Registers the connection as active, which handleLoss or finishInvalidation later undoes. The
// callbacks hold it weakly, since the connection owns the channel and a strong capture would form
// a cycle. They only pass work to the queue, so a close reported while start still runs under
// mutex_ does not enter handleLoss here.
void Connection::startChannelLocked() {
  detail::retainActive(shared_from_this());
  std::weak_ptr<Connection> weak = weak_from_this();
  // Serves as an identity only and is not dereferenced: handleLoss compares it with the current
  // channel.
  const ipc::FrameChannel* raw = channel_.get();
  channel_->start(
      detail::ioLoop(),
      [weak](ipc::Frame frame) {
        auto self = weak.lock();
        if (!self) return;
        // The shared pointer lets the queued lambda be copied without copying the frame and its
        // descriptors.
        auto shared = std::make_shared<ipc::Frame>(std::move(frame));
        self->queue_->async([self, shared] { self->handleFrame(std::move(*shared)); });
      },
      [weak, raw] {
        if (auto self = weak.lock()) self->queue_->async([self, raw] { self->handleLoss(raw); });
      },
      channelLimits());
  // A channel that cannot start (no descriptor left to watch it) reports its
  // close like a peer that went.
}

// Reports through the queue, so a handler does not run inside the caller's send. An empty handler,
// as a plain proxy has, drops the failure.
void Connection::failLater(ErrorHandler error, Error failure) {
  if (error) queue_->async([error = std::move(error), failure = std::move(failure)] { error(failure); });
}

// Checks and encodes the message, records it, then holds or posts it. Each refusal unlocks before
// it reports and comes before the numbering, so a refused message uses no sequence number and
// leaves no pending entry.
void Connection::send(const std::string& selector, Message message, ReplyHandler reply, ErrorHandler error,
                      bool oneWay) {
  Outgoing outgoing;
  std::shared_ptr<ipc::FrameChannel> channel;
  bool connectFailed = false;
  {
    MutexLock lock(mutex_);
    if (state_ == State::Invalidated) {
      lock.unlock();
      if (!oneWay) failLater(std::move(error), lossError(Error::kConnectionInvalid));
      return;
    }
    if (remoteInterface_ && !remoteInterface_->contains(selector)) {
      lock.unlock();
      if (!oneWay)
        failLater(std::move(error),
                  Error{Error::kReplyInvalid,
                        "The selector '" + selector + "' is not part of the remote interface."});
      return;
    }
    if (message.fds.size() > ipc::kMaxFrameDescriptors) {
      lock.unlock();
      if (!oneWay)
        failLater(std::move(error), Error{Error::kReplyInvalid, "Too many file descriptors in one message."});
      return;
    }
    try {
      outgoing.frame.payload = ipc::encodePayload(message.arguments);
    } catch (const std::exception& failure) {
      lock.unlock();
      if (!oneWay) failLater(std::move(error), Error{Error::kReplyInvalid, failure.what()});
      return;
    }
    outgoing.frame.kind = oneWay ? ipc::Frame::Kind::OneWayCall : ipc::Frame::Kind::Call;
    // One-way messages take a number too, though no answer refers to it: a call, a one-way message
    // and a call get 1, 2 and 3.
    outgoing.frame.sequence = nextSequence_++;
    outgoing.frame.selector = selector;
    outgoing.frame.fds = std::move(message.fds);
    // The entry must exist before the frame is posted, because the answer can arrive on another
    // thread before transmit returns. Held calls are entered as well, so invalidating a connection
    // that was never resumed still fails them.
    if (!oneWay)
      pending_.emplace(outgoing.frame.sequence, Pending{selector, std::move(reply), std::move(error)});
    if (state_ == State::Suspended) {
      held_.push_back(std::move(outgoing));
      return;
    }
    // After an interruption channel_ is null, so the next line connects again. If that fails, this
    // call is already in pending_ and invalidate fails it along with the others.
    if (state_ == State::Interrupted) state_ = State::Active;
    if (!ensureChannelLocked()) connectFailed = true;
    channel = channel_;
  }
  if (connectFailed) {
    // Nobody listens there: the connection can never work.
    invalidate();
    return;
  }
  transmit(std::move(channel), std::move(outgoing));
}

void Connection::transmit(std::shared_ptr<ipc::FrameChannel> channel, Outgoing outgoing) {
  // Copied first, because the frame has been moved from by the time the catch block needs the
  // number.
  const auto sequence = outgoing.frame.sequence;
  std::string failure;
  try {
    // A failed send closes the channel; its loss then fails every pending call.
    if (channel) channel->post(std::move(outgoing.frame));
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  std::optional<Pending> pending;
  {
    MutexLock lock(mutex_);
    auto it = pending_.find(sequence);
    // A one-way message has no entry, and a call whose entry is gone has already been answered or
    // failed; reporting again would run a second handler.
    if (it == pending_.end()) return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  failLater(std::move(pending->error), Error{Error::kReplyInvalid, failure});
}

// Runs on the connection's queue. Calls go to handleInvocation; a reply or exception is matched to
// its pending call by sequence, and other kinds are ignored.
void Connection::handleFrame(ipc::Frame frame) {
  using Kind = ipc::Frame::Kind;
  if (frame.kind == Kind::Call || frame.kind == Kind::OneWayCall) {
    handleInvocation(std::move(frame));
    return;
  }
  if (frame.kind != Kind::Reply && frame.kind != Kind::Exception) return;
  std::optional<Pending> pending;
  {
    MutexLock lock(mutex_);
    auto it = pending_.find(frame.sequence);
    // Taking the entry out settles the call, so a duplicate answer, or one with an unknown number,
    // finds nothing and is dropped.
    if (it == pending_.end()) return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  if (frame.kind == Kind::Exception) {
    if (pending->error)
      pending->error(Error{Error::kReplyInvalid, ipc::decodeExceptionPayload(frame.payload).second});
    return;
  }
  auto values = ipc::decodePayload(frame.payload);
  if (!values) {
    if (pending->error) pending->error(Error{Error::kReplyInvalid, "The reply could not be decoded."});
    return;
  }
  Message message(std::move(*values));
  // Values in the payload refer to descriptors through markers, so the descriptors must be in the
  // message before the handler sees it.
  message.fds = std::move(frame.fds);
  if (pending->reply) pending->reply(std::move(message));
}

// Copies the object and interface under the lock and calls the object without it, so the object
// can use the connection and stays alive through the call even if invalidation drops it meanwhile.
void Connection::handleInvocation(ipc::Frame frame) {
  std::shared_ptr<ExportedObject> object;
  std::optional<Interface> interface;
  {
    MutexLock lock(mutex_);
    object = exportedObject_;
    interface = exportedInterface_;
  }
  auto state = std::make_shared<detail::ReplyState>();
  state->connection = weak_from_this();
  state->sequence = frame.sequence;
  state->expects = frame.kind == ipc::Frame::Kind::Call;
  Reply reply(state);
  // Without an exported interface every selector is passed on; without an object none is. For a
  // one-way call fail sends nothing, so the refusal is silent.
  if (!object || (interface && !interface->contains(frame.selector))) {
    reply.fail("The selector '" + frame.selector + "' is not served on this connection.");
    return;
  }
  auto values = ipc::decodePayload(frame.payload);
  if (!values) {
    reply.fail("The arguments of '" + frame.selector + "' could not be decoded.");
    return;
  }
  Invocation invocation{frame.selector, Message(std::move(*values)), shared_from_this()};
  invocation.message.fds = std::move(frame.fds);
  try {
    // The object may keep the reply and answer after invoke returns.
    object->invoke(std::move(invocation), reply);
  } catch (const std::exception& error) {
    // Has no effect if the object answered before it threw.
    reply.fail(error.what());
  }
}

void Connection::sendReply(std::uint64_t sequence, ipc::Frame::Kind kind, std::vector<std::uint8_t> payload,
                           std::vector<UniqueFd> fds) {
  std::shared_ptr<ipc::FrameChannel> channel;
  {
    MutexLock lock(mutex_);
    channel = channel_;
  }
  // The connection has lost its channel, so there is nobody to answer.
  if (!channel) return;
  ipc::Frame frame;
  frame.kind = kind;
  frame.sequence = sequence;
  frame.payload = std::move(payload);
  frame.fds = std::move(fds);
  // When the frame cannot be posted, an exception frame with the same sequence takes its place, so
  // the caller gets an error and does not wait on its pending entry.
  try {
    channel->post(std::move(frame));
  } catch (const std::exception& error) {
    ipc::Frame failure;
    failure.kind = ipc::Frame::Kind::Exception;
    failure.sequence = sequence;
    failure.payload = ipc::encodeExceptionPayload(ipc::kGenericException, error.what());
    channel->post(std::move(failure));
  }
}

// Handles a closed channel on the queue. A named service becomes Interrupted and can connect again
// through its path; the other kinds become Invalidated, since their peer cannot be reached a
// second time.
void Connection::handleLoss(const ipc::FrameChannel* channel) {
  std::vector<Pending> pending;
  std::function<void()> interruption;
  bool interrupted = false;
  {
    MutexLock lock(mutex_);
    // Ignores a late close of a channel that was already replaced, and a close that invalidate
    // itself caused and reports on its own.
    if (channel_.get() != channel || state_ == State::Invalidated) return;
    channel_.reset();
    // Entries leave pending_ under the lock, so each call is settled once, and calls added by a
    // reconnect are not failed along with these.
    for (auto& [sequence, entry] : pending_) pending.push_back(std::move(entry));
    pending_.clear();
    if (kind_ == Kind::MachService) {
      state_ = State::Interrupted;
      interrupted = true;
      interruption = interruptionHandler_;
    } else {
      state_ = State::Invalidated;
    }
  }
  if (!interrupted) {
    finishInvalidation(std::move(pending));
    return;
  }
  for (auto& entry : pending)
    if (entry.error) entry.error(lossError(Error::kConnectionInterrupted));
  if (interruption) interruption();
  detail::releaseActive(this);
  // A message sent meanwhile (from another thread or the handler) may have
  // connected again; that channel keeps the connection alive as any other.
  MutexLock lock(mutex_);
  if (channel_ && state_ != State::Invalidated) detail::retainActive(shared_from_this());
}

// The first caller sets the state and takes the pending calls; later ones return. The channel is
// closed outside the lock, and handleLoss ignores the close that follows. The rest goes through
// the queue, behind frames already waiting there, with self keeping the connection alive until it
// has run.
void Connection::invalidate() {
  std::shared_ptr<ipc::FrameChannel> channel;
  auto pending = std::make_shared<std::vector<Pending>>();
  {
    MutexLock lock(mutex_);
    if (state_ == State::Invalidated) return;
    state_ = State::Invalidated;
    channel = std::move(channel_);
    channel_.reset();
    for (auto& [sequence, entry] : pending_) pending->push_back(std::move(entry));
    pending_.clear();
    // Held calls fail through their pending entries; held one-way messages are dropped silently.
    held_.clear();
  }
  if (channel) channel->close();
  queue_->async([self = shared_from_this(), pending] { self->finishInvalidation(std::move(*pending)); });
}

// The last step of both endings, run on the queue after the state is Invalidated. Pending calls
// fail first, then the invalidation handler runs, then the exported object is released.
void Connection::finishInvalidation(std::vector<Pending> pending) {
  for (auto& entry : pending)
    if (entry.error) entry.error(lossError(Error::kConnectionInvalid));
  std::function<void()> handler;
  std::shared_ptr<ExportedObject> exported;
  {
    MutexLock lock(mutex_);
    // The handler is moved out so that it runs without the lock. Clearing the stored handlers also
    // frees what they captured, which may include this connection.
    if (!invalidationReported_) handler = std::move(invalidationHandler_);
    invalidationReported_ = true;
    invalidationHandler_ = nullptr;
    interruptionHandler_ = nullptr;
    // Moved out so that the object's destructor, which is foreign code, does not run under mutex_.
    exported = std::move(exportedObject_);
  }
  if (handler) handler();
  exported.reset();
  detail::releaseActive(this);
}

Error Connection::lossError(int code) const {
  const std::string who = name_.empty() ? std::string("a listener endpoint") : "service '" + name_ + "'";
  if (code == Error::kConnectionInterrupted)
    return Error{code, "The connection to " + who + " was interrupted."};
  return Error{code, "The connection to " + who + " was invalidated."};
}

}  // namespace platform::xpc
