#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "platform/core/Mutex.h"
#include "platform/ipc/Frame.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"

namespace platform::ipc {

// Bytes that several channels buffer together, such as those of every peer
// a server has not authenticated yet. Any thread.
// With `firstExempt`, the one channel that began buffering while no other
// did is not charged until its buffer is empty again (one user's connections
// may then send one frame of any size, and the others together the limit).
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit, bool firstExempt = false) : limit_(limit), firstExempt_(firstExempt) {}
  // False (and nothing taken) when the bytes would pass the limit.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { used_.fetch_sub(bytes); }
  std::size_t used() const { return used_.load(); }
  // True when `holder` is (now) the exempt one.
  bool claimExemption(const void* holder) QX_EXCLUDES(mutex_);
  void releaseExemption(const void* holder) QX_EXCLUDES(mutex_);

 private:
  const std::size_t limit_;
  const bool firstExempt_;
  std::atomic<std::size_t> used_{0};
  Mutex mutex_;
  const void* exempt_ QX_GUARDED_BY(mutex_) = nullptr;
};

// What a channel on a run loop allows its peer. Past any of them the channel
// closes (and reports the close as when the peer goes).
struct ChannelLimits {
  // A frame whose first bytes have arrived must be complete within this.
  std::chrono::duration<double> frameTimeout{30.0};
  // A queued frame must be written within this once it is first in the queue.
  std::chrono::duration<double> sendTimeout{30.0};
  // What the outgoing queue may hold; a frame into an empty queue always fits.
  std::size_t maxQueuedBytes = kMaxFrameSize;
  // A channel with nothing begun, buffered or queued for this long closes
  // (zero: never).
  std::chrono::duration<double> idleTimeout{0.0};
};

// A connected UNIX stream socket that carries frames. Used either blocking
// (`send` / `receive` with deadlines, for synchronous callers that may have no
// run loop) or on a run loop (`start`: frames and the close are delivered on
// the loop; `post` queues frames that the loop writes when the socket is
// writable). One channel uses `send` or `post`, never both.
//
// Threads: `send`, `post`, `close`, `isOpen` and `peerHasClosed` from any
// thread; `receive` from one thread at a time; `start` once, from any thread;
// `setMaxFrameSize` and `setBudget` on the loop's thread (in a frame
// callback, so they apply from the next frame on).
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
  // `written`, when given, says how many bytes of the frame went.
  bool send(const Frame& frame, Deadline deadline, std::size_t* written = nullptr) QX_EXCLUDES(sendMutex_);
  // The next frame, or nothing at the deadline (errno ETIMEDOUT, channel still
  // open) or when the channel closed or the stream was malformed (`isOpen` false).
  std::optional<Frame> receive(Deadline deadline) QX_EXCLUDES(receiveMutex_);
  // The same, but the frame is handed to `use` where it lies in the receive
  // buffer, not copied out, and is gone once `use` returns. False where
  // `receive` answers nothing.
  template <class Use>
  bool receiveInPlace(Deadline deadline, Use&& use) QX_EXCLUDES(receiveMutex_) {
    MutexLock lock(receiveMutex_);
    if (!awaitFrameLocked(deadline)) return false;
    const FrameView frame = *decoder_.peek();
    struct Drop {
      FrameDecoder& decoder;
      const FrameView& frame;
      ~Drop() { decoder.drop(frame); }
    } drop{decoder_, frame};
    use(frame);
    return true;
  }

  // Delivers every frame on `loop`, then `onClosed` once when the peer goes
  // away, the stream is malformed, a limit is passed or `close` is called.
  // False (errno set, EMFILE when out of descriptors) when the loop cannot
  // watch the socket: the channel is closed then and `onClosed` still runs
  // on the loop.
  bool start(RunLoop& loop, std::function<void(Frame)> onFrame, std::function<void()> onClosed,
             ChannelLimits limits = {});
  // Queues a frame of a started channel; what the socket takes is written at
  // once, the rest when it is writable, without ever blocking. False when the
  // channel is closed or the queue would pass its bound (the channel closes),
  // or once the peer has stopped reading (the frame is dropped; what the peer
  // sent before is still delivered, then the close).
  // Throws std::length_error for a frame too large to send.
  bool post(Frame frame) QX_EXCLUDES(sendMutex_);

  // `receive` waits in the socket itself (blocking mode with a receive
  // time-out) instead of polling first. For channels used with send and
  // receive only, set up before their first use.
  void setWaitingReceive();

  // Frames the peer may send from now on (at most kMaxFrameSize).
  void setMaxFrameSize(std::size_t size) QX_EXCLUDES(receiveMutex_);
  // The budget that what this channel buffers counts against (null: none).
  void setBudget(std::shared_ptr<ByteBudget> budget);

  // Shuts the socket down; a started channel reports the close on its loop.
  void close();
  // Sends nothing more (the peer reads the end of the stream) but still
  // receives; false when the channel is closed. For channels used with send.
  bool shutdownWrite() QX_EXCLUDES(sendMutex_);
  bool isOpen() const { return open_; }
  // True when the peer has gone (checked now, without blocking).
  bool peerHasClosed() const;

 private:
  struct Outgoing {
    std::vector<std::uint8_t> bytes;
    std::vector<UniqueFd> fds;  // sent with the first byte
    std::size_t written = 0;
  };

  // Reads until a whole frame is first in the decoder: false at the deadline
  // (errno ETIMEDOUT, channel still open), or once the channel closed or the
  // stream was malformed (frames complete before a close still count).
  bool awaitFrameLocked(Deadline deadline) QX_REQUIRES(receiveMutex_);
  void readAvailable();
  std::optional<std::size_t> deliverFrames() QX_EXCLUDES(receiveMutex_);
  std::size_t buffered() QX_EXCLUDES(receiveMutex_);
  // How much to ask the socket for: what the frame begun still misses, within limits.
  std::size_t readSize() const QX_REQUIRES(receiveMutex_);
  bool chargeBudget(std::size_t buffered);
  void returnBudget();
  void writeReady() QX_EXCLUDES(sendMutex_);
  // Writes what the socket takes now; false when the socket failed.
  bool writeQueued() QX_REQUIRES(sendMutex_);
  bool stopWritingLocked() QX_REQUIRES(sendMutex_);
  bool armWriteWatch() QX_REQUIRES(sendMutex_);
  void armDeadline(Clock::time_point when) QX_EXCLUDES(watchMutex_, sendMutex_);
  void checkDeadlines();
  void reportClose();
  void stopWatching() QX_EXCLUDES(watchMutex_);

  UniqueFd fd_;
  std::optional<PeerCredentials> peer_;
  std::atomic<bool> open_{true};
  // Set by start(), before the loop calls anything.
  RunLoop* loop_ = nullptr;
  ChannelLimits limits_;
  std::function<void(Frame)> onFrame_;
  std::function<void()> onClosed_;

  Mutex sendMutex_ QX_ACQUIRED_BEFORE(watchMutex_);
  std::deque<Outgoing> queue_ QX_GUARDED_BY(sendMutex_);
  std::size_t queuedBytes_ QX_GUARDED_BY(sendMutex_) = 0;
  Clock::time_point frontSince_ QX_GUARDED_BY(sendMutex_){};
  bool writeArmed_ QX_GUARDED_BY(sendMutex_) = false;
  bool writingStopped_ QX_GUARDED_BY(sendMutex_) = false;

  Mutex receiveMutex_;
  FrameDecoder decoder_ QX_GUARDED_BY(receiveMutex_);
  bool waitingReceive_ = false;
  std::chrono::microseconds receiveTimeout_ QX_GUARDED_BY(receiveMutex_){0};

  // The loop's thread only.
  std::shared_ptr<ByteBudget> budget_;
  std::size_t charged_ = 0;
  bool exempt_ = false;
  std::optional<Clock::time_point> partialSince_;
  Clock::time_point lastRead_{};
  bool closeReported_ = false;

  // Handles that start(), post() and the loop's callbacks make while another
  // thread may stop the channel; they are taken out under this lock and
  // cancelled outside it (cancelling waits for a running callback).
  Mutex watchMutex_;
  Watch watch_ QX_GUARDED_BY(watchMutex_);
  Watch writeWatch_ QX_GUARDED_BY(watchMutex_);
  Timer deadlineTimer_ QX_GUARDED_BY(watchMutex_);
  std::optional<Clock::time_point> deadlineArmed_ QX_GUARDED_BY(watchMutex_);
  bool watchStopped_ QX_GUARDED_BY(watchMutex_) = false;
};

}  // namespace platform::ipc
