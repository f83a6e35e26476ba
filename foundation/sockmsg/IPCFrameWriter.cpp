/*
 * Pushes one frame through a FrameWriteIo, advancing by the bytes each write took until the frame
 * is out or a write fails for good. The two writers share that loop but differ in patience: one
 * caps the request size and the run of refusals, the other offers all that remains and waits
 * without limit. Both read errno after a failed write, so an implementation must leave it intact
 * on return.
 */
#include "foundation/sockmsg/IPCFrameWriter.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "foundation/logger/Logger.h"

namespace foundation {

namespace {

FrameWriteResult failedAt(std::size_t written) {
  return written == 0 ? FrameWriteResult::FailedBeforeFirstByte : FrameWriteResult::FailedMidFrame;
}

// Pause between tries of the whole-frame write, which waits without limit.
constexpr unsigned kWholeFramePauseMicroseconds = 100'000;

}  // namespace

ssize_t SocketFrameWriteIo::write(const std::uint8_t* bytes, std::size_t count) {
  ssize_t n;
  do {
    // MSG_DONTWAIT keeps this call from blocking whatever mode the descriptor is in, and
    // MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE that could end the process.
    n = ::send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EWOULDBLOCK) errno = EAGAIN;
  return n;
}

// Woken early when the peer makes room, or when the socket is shut down.
void SocketFrameWriteIo::waitForRoom(unsigned microseconds) {
  pollfd entry{fd_, POLLOUT, 0};
  // The pause must stay below 1,000,000 microseconds, because tv_nsec has to be under one second.
  const timespec pause{0, static_cast<long>(microseconds) * 1000};
  (void)::ppoll(&entry, 1, &pause, nullptr);
}

FrameWriteResult writeFrameInPieces(FrameWriteIo& io, std::span<const std::uint8_t> frame) {
  std::size_t written = 0;
  int refusals = 0;
  while (written < frame.size()) {
    const std::size_t piece = std::min(kFramePieceSize, frame.size() - written);
    const ssize_t n = io.write(frame.data() + written, piece);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      refusals = 0;
      continue;
    }
    // The count rises before the comparison, so refusal 5000 fails without a wait; 4999 pauses of
    // 500 microseconds make about 2.5 seconds without progress.
    if (n < 0 && errno == EAGAIN && ++refusals < kRefusalsBeforeGivingUp) {
      io.waitForRoom(kRefusalPauseMicroseconds);
      continue;
    }
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "[IPCConnection dataOutputThread] write failed");
    return failedAt(written);
  }
  return FrameWriteResult::Written;
}

FrameWriteResult writeFrameWhole(FrameWriteIo& io, std::span<const std::uint8_t> frame) {
  std::size_t written = 0;
  while (written < frame.size()) {
    const ssize_t n = io.write(frame.data() + written, frame.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EAGAIN) {
      io.waitForRoom(kWholeFramePauseMicroseconds);
      continue;
    }
    // A return of 0 sets no errno, so EPIPE supplies the text for the log.
    const int error = n < 0 ? errno : EPIPE;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "[IPCConnection dataOutputThread] caught exception %s %s",
               "NSFileHandleOperationException", (std::string("writeData: ") + std::strerror(error)).c_str());
    return failedAt(written);
  }
  return FrameWriteResult::Written;
}

}  // namespace foundation
