#include "platform/ipc/FrameChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/asl/Asl.h"
#include "platform/ipc/SocketLog.h"

namespace platform::ipc {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// A frame whose size is known is read in pieces of up to this much.
constexpr std::size_t kLargestRead = 4 * 1024 * 1024;
// One callback reads at most this much before letting the loop serve others;
// the rest is read in a callback of its own.
constexpr std::size_t kReadPerTurn = 4 * 1024 * 1024;

Clock::duration span(std::chrono::duration<double> d) {
  if (d.count() > 1e9) d = std::chrono::duration<double>(1e9);
  return std::chrono::duration_cast<Clock::duration>(d);
}

bool limited(std::chrono::duration<double> d) { return d.count() > 0; }

}  // namespace

bool ByteBudget::take(std::size_t bytes) {
  std::size_t used = used_.load();
  do {
    if (bytes > limit_ || used > limit_ - bytes) return false;
  } while (!used_.compare_exchange_weak(used, used + bytes));
  return true;
}

bool ByteBudget::claimExemption(const void* holder) {
  if (!firstExempt_) return false;
  MutexLock lock(mutex_);
  if (exempt_ && exempt_ != holder) return false;
  exempt_ = holder;
  return true;
}

void ByteBudget::releaseExemption(const void* holder) {
  MutexLock lock(mutex_);
  if (exempt_ == holder) exempt_ = nullptr;
}

FrameChannel::FrameChannel(UniqueFd fd) : fd_(std::move(fd)), peer_(peerCredentials(fd_.get())) {}

FrameChannel::~FrameChannel() {
  stopWatching();
  returnBudget();
}

void FrameChannel::returnBudget() {
  if (!budget_) return;
  budget_->give(charged_);
  charged_ = 0;
  if (exempt_) budget_->releaseExemption(this);
  exempt_ = false;
}

// Cancelling waits for a callback running on another thread, so the handles
// are taken out under the lock and cancelled outside it.
void FrameChannel::stopWatching() {
  Watch read, write;
  Timer timer;
  {
    MutexLock lock(watchMutex_);
    watchStopped_ = true;
    read = std::move(watch_);
    write = std::move(writeWatch_);
    timer = std::move(deadlineTimer_);
  }
  read.cancel();
  write.cancel();
  timer.invalidate();
}

bool FrameChannel::send(const Frame& frame, Deadline deadline, std::size_t* written) {
  if (written) *written = 0;
  if (!open_) {
    errno = EPIPE;
    return false;
  }
  const auto bytes = encodeFrame(frame);
  std::vector<int> fds;
  for (const auto& fd : frame.fds) fds.push_back(fd.get());
  MutexLock lock(sendMutex_);
  if (sendAll(fd_.get(), bytes, fds, deadline, written)) return true;
  const int error = errno;
  // A half-written frame leaves the stream unusable. When the peer has gone,
  // what it sent before going can still be read, so reading stays open.
  if (error == EPIPE || error == ECONNRESET)
    ::shutdown(fd_.get(), SHUT_WR);
  else
    close();
  errno = error;
  return false;
}

std::optional<Frame> FrameChannel::receive(Deadline deadline) {
  MutexLock lock(receiveMutex_);
  if (!awaitFrameLocked(deadline)) return std::nullopt;
  return decoder_.next();
}

bool FrameChannel::awaitFrameLocked(Deadline deadline) {
  while (true) {
    if (decoder_.peek()) return true;
    if (decoder_.failed() || !open_) {
      close();
      errno = EPIPE;
      return false;
    }
    long n;
    std::vector<UniqueFd> fds;
    if (waitingReceive_) {
      // The socket waits itself, up to its receive time-out: one system call
      // where a poll and a read would be two.
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        errno = ETIMEDOUT;
        return false;
      }
      // Set again only when it is off by more than a little (the next system call is then cheaper).
      if (left < receiveTimeout_ - std::chrono::milliseconds(10) ||
          left > receiveTimeout_ + std::chrono::milliseconds(10)) {
        setReceiveTimeout(fd_.get(), left);
        receiveTimeout_ = left;
      }
      n = receiveInto(fd_.get(), decoder_.space(readSize()), fds, true);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // the deadline decides
    } else {
      if (!waitReadable(fd_.get(), deadline)) {
        if (errno == ETIMEDOUT) return false;
        close();
        return false;
      }
      n = receiveInto(fd_.get(), decoder_.space(readSize()), fds);
    }
    if (n > 0) decoder_.commit(static_cast<std::size_t>(n));
    decoder_.feedDescriptors(fds);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      // Frames already complete are still handed out before the close.
      if (decoder_.peek()) {
        close();
        return true;
      }
      close();
      errno = EPIPE;
      return false;
    }
  }
}

bool FrameChannel::start(RunLoop& loop, std::function<void(Frame)> onFrame, std::function<void()> onClosed,
                         ChannelLimits limits) {
  loop_ = &loop;
  limits_ = limits;
  lastRead_ = loop.clock()->now();
  onFrame_ = std::move(onFrame);
  onClosed_ = std::move(onClosed);
  std::weak_ptr<FrameChannel> weak = weak_from_this();
  Watch watch;
  try {
    watch = loop.watchReadable(fd_.get(), [weak] {
      if (auto self = weak.lock()) self->readAvailable();
    });
  } catch (const std::system_error& error) {
    // Out of descriptors, most likely: the peer is told by the close.
    close();
    loop.post([weak] {
      if (auto self = weak.lock()) self->reportClose();
    });
    errno = error.code().value();
    return false;
  }
  bool watching = false;
  {
    MutexLock lock(watchMutex_);
    if (!watchStopped_) {
      watch_ = std::move(watch);
      watching = true;
    }
  }
  if (!watching) {
    watch.cancel();  // the channel ended before start() returned
    return true;
  }
  if (limited(limits_.idleTimeout)) armDeadline(lastRead_ + span(limits_.idleTimeout));
  return true;
}

std::size_t FrameChannel::readSize() const {
  return std::clamp(decoder_.missing(), kReadChunk, kLargestRead);
}

void FrameChannel::setWaitingReceive() { waitingReceive_ = setBlocking(fd_.get()); }

void FrameChannel::setMaxFrameSize(std::size_t size) {
  MutexLock lock(receiveMutex_);
  decoder_.setMaxFrameSize(size);
}

void FrameChannel::setBudget(std::shared_ptr<ByteBudget> budget) {
  returnBudget();
  budget_ = std::move(budget);
}

// What the channel buffers counts against its budget; false when it passes it.
bool FrameChannel::chargeBudget(std::size_t buffered) {
  if (!budget_) return true;
  if (exempt_) {
    if (buffered == 0) {
      budget_->releaseExemption(this);
      exempt_ = false;
    }
    return true;
  }
  if (charged_ == 0 && buffered > 0 && budget_->claimExemption(this)) {
    exempt_ = true;
    return true;
  }
  if (buffered > charged_) {
    if (!budget_->take(buffered - charged_)) return false;
  } else {
    budget_->give(charged_ - buffered);
  }
  charged_ = buffered;
  return true;
}

// Hands out the complete frames one at a time, so that the owner's changes
// (a larger frame limit once the peer is authenticated) apply to the next.
// The number handed out, or nothing when the stream is malformed.
std::optional<std::size_t> FrameChannel::deliverFrames() {
  std::size_t delivered = 0;
  while (true) {
    std::optional<Frame> frame;
    {
      MutexLock lock(receiveMutex_);
      frame = decoder_.next();
      if (!frame) {
        if (decoder_.failed()) return std::nullopt;
        return delivered;
      }
    }
    ++delivered;
    if (!onFrame_) continue;
    try {
      onFrame_(std::move(*frame));
    } catch (const std::exception& error) {
      // The owner failed on this peer's frame: the peer is dropped, the loop goes on.
      logSocketEvent(ASL_LEVEL_ERR, "Dropping a connection whose frame could not be handled: %s",
                     error.what());
      return std::nullopt;
    } catch (...) {
      logSocketEvent(ASL_LEVEL_ERR, "Dropping a connection whose frame could not be handled");
      return std::nullopt;
    }
  }
}

std::size_t FrameChannel::buffered() {
  MutexLock lock(receiveMutex_);
  return decoder_.buffered();
}

void FrameChannel::readAvailable() {
  auto keepAlive = shared_from_this();
  bool ended = false;
  bool drained = false;
  bool frameEnded = false;  // so a frame still partial began in this turn
  std::size_t read = 0;
  while (!ended && !drained && read < kReadPerTurn) {
    {
      MutexLock lock(receiveMutex_);
      std::vector<UniqueFd> fds;
      const std::size_t wanted = readSize();
      const long n = receiveInto(fd_.get(), decoder_.space(wanted), fds);
      if (n > 0) {
        decoder_.commit(static_cast<std::size_t>(n));
        read += static_cast<std::size_t>(n);
        lastRead_ = loop_->clock()->now();
      }
      decoder_.feedDescriptors(fds);
      // A short read took all there was: bytes that come later make the
      // socket readable again, so asking once more would only hear EAGAIN.
      drained = (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ||
                (n > 0 && static_cast<std::size_t>(n) < wanted);
      ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    // Every frame that arrived is delivered, even when the channel closed
    // meanwhile: one-way calls sent just before a client went still count.
    const auto delivered = deliverFrames();
    if (!delivered) ended = true;
    if (delivered && *delivered > 0) frameEnded = true;
    if (!chargeBudget(buffered())) ended = true;
  }
  if (!ended && open_ && !drained) {
    // More is waiting: read it in a later turn, after the others.
    std::weak_ptr<FrameChannel> weak = keepAlive;
    loop_->post([weak] {
      if (auto self = weak.lock()) self->readAvailable();
    });
  }
  // A frame that has begun must be finished in time.
  if (buffered() == 0) {
    partialSince_.reset();
  } else if (!partialSince_ || frameEnded) {
    partialSince_ = loop_->clock()->now();
    if (limited(limits_.frameTimeout)) armDeadline(*partialSince_ + span(limits_.frameTimeout));
  }
  if (ended || !open_) {
    close();
    reportClose();
  }
}

void FrameChannel::reportClose() {
  stopWatching();
  returnBudget();
  if (closeReported_) return;
  closeReported_ = true;
  if (onClosed_) onClosed_();
}

bool FrameChannel::post(Frame frame) {
  if (!open_) return false;
  Outgoing outgoing;
  outgoing.bytes = encodeFrame(frame);
  outgoing.fds = std::move(frame.fds);
  std::optional<Clock::time_point> deadline;
  bool failed = false;
  {
    MutexLock lock(sendMutex_);
    if (writingStopped_) return false;
    if (!queue_.empty() && queuedBytes_ + outgoing.bytes.size() > limits_.maxQueuedBytes) {
      failed = true;  // a peer that does not read its answers costs only itself
    } else {
      const bool first = queue_.empty();
      queuedBytes_ += outgoing.bytes.size();
      queue_.push_back(std::move(outgoing));
      if (first) frontSince_ = loop_->clock()->now();
      if (first && !writeQueued()) {
        if (stopWritingLocked()) return false;
        failed = true;
      }
      if (!failed && !queue_.empty()) {
        if (!writeArmed_ && !armWriteWatch()) failed = true;
        if (limited(limits_.sendTimeout)) deadline = frontSince_ + span(limits_.sendTimeout);
      }
    }
  }
  if (failed) {
    close();
    return false;
  }
  if (deadline) armDeadline(*deadline);
  return true;
}

bool FrameChannel::writeQueued() {
  while (!queue_.empty()) {
    Outgoing& front = queue_.front();
    std::vector<int> fds;
    if (front.written == 0)
      for (const auto& fd : front.fds) fds.push_back(fd.get());
    const long n =
        sendSome(fd_.get(), std::span<const std::uint8_t>(front.bytes).subspan(front.written), fds);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    front.written += static_cast<std::size_t>(n);
    if (front.written < front.bytes.size()) continue;
    queuedBytes_ -= front.bytes.size();
    queue_.pop_front();
    frontSince_ = loop_->clock()->now();
  }
  return true;
}

bool FrameChannel::armWriteWatch() {
  std::weak_ptr<FrameChannel> weak = weak_from_this();
  Watch watch;
  try {
    watch = loop_->watchWritable(fd_.get(), [weak] {
      if (auto self = weak.lock()) self->writeReady();
    });
  } catch (const std::system_error&) {
    return false;
  }
  MutexLock lock(watchMutex_);
  if (watchStopped_) return true;  // `watch` is cancelled on return: it never ran
  writeWatch_ = std::move(watch);
  writeArmed_ = true;
  return true;
}

// The peer has stopped reading (it went, most likely): nothing more is
// written, but what it sent before going is still read and delivered, so a
// one-way call sent just before a client closed is served. False for any
// other failure, which closes the channel.
bool FrameChannel::stopWritingLocked() {
  if (errno != EPIPE && errno != ECONNRESET) return false;
  writingStopped_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  ::shutdown(fd_.get(), SHUT_WR);
  return true;
}

void FrameChannel::writeReady() {
  Watch done;
  bool failed = false;
  {
    MutexLock lock(sendMutex_);
    if (!writeQueued() && !stopWritingLocked()) failed = true;
    if (queue_.empty() || failed) {
      // Nothing left to wait for: the watch goes (this callback cancelling
      // itself does not wait for itself).
      MutexLock watchLock(watchMutex_);
      done = std::move(writeWatch_);
      writeArmed_ = false;
    }
  }
  if (failed) close();
}

void FrameChannel::armDeadline(Clock::time_point when) {
  Timer replaced;
  {
    MutexLock lock(watchMutex_);
    if (watchStopped_ || (deadlineArmed_ && *deadlineArmed_ <= when)) return;
    std::weak_ptr<FrameChannel> weak = weak_from_this();
    replaced = std::move(deadlineTimer_);
    deadlineTimer_ = loop_->addTimerAt(when, {}, false, [weak] {
      if (auto self = weak.lock()) self->checkDeadlines();
    });
    deadlineArmed_ = when;
  }
}

// Loop thread: closes a channel whose peer let a frame or the queue stand for
// too long, else waits for the next deadline.
void FrameChannel::checkDeadlines() {
  {
    MutexLock lock(watchMutex_);
    deadlineArmed_.reset();
  }
  const auto now = loop_->clock()->now();
  std::optional<Clock::time_point> next;
  auto consider = [&](Clock::time_point deadline) {
    if (deadline <= now) return false;
    if (!next || deadline < *next) next = deadline;
    return true;
  };
  bool expired = false;
  if (partialSince_ && limited(limits_.frameTimeout))
    expired = !consider(*partialSince_ + span(limits_.frameTimeout));
  {
    MutexLock lock(sendMutex_);
    if (!queue_.empty() && limited(limits_.sendTimeout))
      expired = !consider(frontSince_ + span(limits_.sendTimeout)) || expired;
    // Nothing begun, nothing to send: the peer only holds a descriptor.
    if (!partialSince_ && queue_.empty() && limited(limits_.idleTimeout))
      expired = !consider(std::max(lastRead_, frontSince_) + span(limits_.idleTimeout)) || expired;
  }
  if (expired) {
    close();  // the read watch reports it
    return;
  }
  if (next) armDeadline(*next);
}

void FrameChannel::close() {
  if (open_.exchange(false)) ::shutdown(fd_.get(), SHUT_RDWR);
}

bool FrameChannel::shutdownWrite() {
  MutexLock lock(sendMutex_);
  return open_ && ::shutdown(fd_.get(), SHUT_WR) == 0;
}

bool FrameChannel::peerHasClosed() const { return !open_ || peerClosed(fd_.get()); }

}  // namespace platform::ipc
