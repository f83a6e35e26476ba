#include "platform/ipc/FrameChannel.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::ipc {

namespace {
constexpr std::size_t kReadChunk = 64 * 1024;
}

FrameChannel::FrameChannel(UniqueFd fd) : fd_(std::move(fd)), peer_(peerCredentials(fd_.get())) {}

FrameChannel::~FrameChannel() { stopWatching(); }

// Cancelling waits for a callback running on another thread, so the watch is
// taken out under the lock and cancelled outside it.
void FrameChannel::stopWatching() {
  Watch stopped;
  {
    std::lock_guard lock(watchMutex_);
    watchStopped_ = true;
    stopped = std::move(watch_);
  }
  stopped.cancel();
}

bool FrameChannel::send(const Frame& frame, Deadline deadline) {
  if (!open_) {
    errno = EPIPE;
    return false;
  }
  const auto bytes = encodeFrame(frame);
  std::vector<int> fds;
  for (const auto& fd : frame.fds) fds.push_back(fd.get());
  std::lock_guard lock(sendMutex_);
  if (sendAll(fd_.get(), bytes, fds, deadline)) return true;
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
  std::lock_guard lock(receiveMutex_);
  while (true) {
    if (auto frame = decoder_.next()) return frame;
    if (decoder_.failed() || !open_) {
      markClosed();
      errno = EPIPE;
      return std::nullopt;
    }
    if (!waitReadable(fd_.get(), deadline)) {
      if (errno == ETIMEDOUT) return std::nullopt;
      markClosed();
      return std::nullopt;
    }
    std::vector<UniqueFd> fds;
    const long n = receiveSome(fd_.get(), decoder_.buffer(), kReadChunk, fds);
    decoder_.feedDescriptors(fds);
    if (n == 0 || (n < 0 && errno != EAGAIN)) {
      // Frames already complete are still handed out before the close.
      if (auto frame = decoder_.next()) {
        markClosed();
        return frame;
      }
      markClosed();
      errno = EPIPE;
      return std::nullopt;
    }
  }
}

void FrameChannel::start(RunLoop& loop, std::function<void(Frame)> onFrame, std::function<void()> onClosed) {
  onFrame_ = std::move(onFrame);
  onClosed_ = std::move(onClosed);
  std::weak_ptr<FrameChannel> weak = weak_from_this();
  Watch watch = loop.watchReadable(fd_.get(), [weak] {
    if (auto self = weak.lock()) self->readAvailable();
  });
  {
    std::lock_guard lock(watchMutex_);
    if (!watchStopped_) {
      watch_ = std::move(watch);
      return;
    }
  }
  watch.cancel();  // the channel ended before start() returned
}

void FrameChannel::readAvailable() {
  auto keepAlive = shared_from_this();
  bool ended = false;
  {
    std::lock_guard lock(receiveMutex_);
    while (true) {
      std::vector<UniqueFd> fds;
      const long n = receiveSome(fd_.get(), decoder_.buffer(), kReadChunk, fds);
      decoder_.feedDescriptors(fds);
      if (n > 0) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ended = true;
      break;
    }
  }
  // Every frame that arrived is delivered, even when the channel closed
  // meanwhile: one-way calls sent just before a client went still count.
  while (true) {
    std::optional<Frame> frame;
    {
      std::lock_guard lock(receiveMutex_);
      frame = decoder_.next();
      if (!frame && decoder_.failed()) ended = true;
    }
    if (!frame) break;
    if (onFrame_) onFrame_(std::move(*frame));
  }
  if (ended || !open_) {
    markClosed();
    stopWatching();
    if (!closeReported_) {
      closeReported_ = true;
      if (onClosed_) onClosed_();
    }
  }
}

void FrameChannel::close() {
  if (open_.exchange(false)) ::shutdown(fd_.get(), SHUT_RDWR);
}

void FrameChannel::markClosed() { close(); }

bool FrameChannel::peerHasClosed() const { return !open_ || peerClosed(fd_.get()); }

}  // namespace platform::ipc
