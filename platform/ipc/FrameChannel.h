#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ipc/Frame.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"

namespace platform::ipc {

// A connected UNIX stream socket that carries frames. Used either blocking
// (`send` / `receive` with deadlines, for synchronous callers that may have no
// run loop) or asynchronously (`start`: frames and the close are delivered on
// a run loop). `send` may be called from any thread.
class FrameChannel : public std::enable_shared_from_this<FrameChannel> {
 public:
  explicit FrameChannel(UniqueFd fd);
  ~FrameChannel();
  FrameChannel(const FrameChannel&) = delete;
  FrameChannel& operator=(const FrameChannel&) = delete;

  int fd() const { return fd_.get(); }
  // The peer as the kernel saw it when the connection was made.
  const std::optional<PeerCredentials>& peer() const { return peer_; }

  // False on failure or at the deadline (errno ETIMEDOUT); the channel is then
  // closed, except that after EPIPE (the peer went) what it sent can still be received.
  bool send(const Frame& frame, Deadline deadline);
  // The next frame, or nothing at the deadline (errno ETIMEDOUT, channel still
  // open) or when the channel closed or the stream was malformed (`isOpen` false).
  std::optional<Frame> receive(Deadline deadline);

  // Delivers every frame on `loop`, then `onClosed` once when the peer goes
  // away, the stream is malformed or `close` is called from elsewhere.
  void start(RunLoop& loop, std::function<void(Frame)> onFrame, std::function<void()> onClosed);

  // Shuts the socket down; a started channel reports the close on its loop.
  void close();
  bool isOpen() const { return open_; }
  // True when the peer has gone (checked now, without blocking).
  bool peerHasClosed() const;

 private:
  void readAvailable();
  void markClosed();
  void stopWatching();

  UniqueFd fd_;
  std::optional<PeerCredentials> peer_;
  std::atomic<bool> open_{true};
  std::mutex sendMutex_;
  std::mutex receiveMutex_;
  FrameDecoder decoder_;
  // start() runs on the caller's thread while the first read may already run
  // on the loop and want the watch gone: both sides touch it under this lock.
  std::mutex watchMutex_;
  Watch watch_;
  bool watchStopped_ = false;
  std::function<void(Frame)> onFrame_;
  std::function<void()> onClosed_;
  bool closeReported_ = false;
};

}  // namespace platform::ipc
