#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

// How the output thread of an IPCConnection puts one frame on its socket.
namespace foundation {

// The socket as the writer sees it: one write call and the pause after a
// refusal. The real one (SocketFrameWriteIo) writes without blocking; tests
// use doubles to script refusals and partial writes.
class FrameWriteIo {
 public:
  virtual ~FrameWriteIo() = default;
  // Bytes written, or -1 with errno (EAGAIN when the socket is full).
  virtual ssize_t write(const std::uint8_t* bytes, std::size_t count) = 0;
  // Waits (at most `microseconds`) for room after a refusal.
  virtual void waitForRoom(unsigned microseconds) = 0;
};

class SocketFrameWriteIo : public FrameWriteIo {
 public:
  explicit SocketFrameWriteIo(int fd) : fd_(fd) {}
  ssize_t write(const std::uint8_t* bytes, std::size_t count) override;
  void waitForRoom(unsigned microseconds) override;

 private:
  int fd_;
};

enum class FrameWriteResult {
  Written,
  // Nothing of the frame reached the socket: the stream is still framed.
  FailedBeforeFirstByte,
  // Part of the frame is on the socket: the stream has lost its framing.
  FailedMidFrame,
};

inline constexpr std::size_t kFramePieceSize = 2048;
inline constexpr unsigned kRefusalPauseMicroseconds = 500;
inline constexpr int kRefusalsBeforeGivingUp = 5000;

// Writes the frame in pieces of at most kFramePieceSize bytes, continuing
// after partial writes. A refusal (EAGAIN) pauses kRefusalPauseMicroseconds
// and tries again; the kRefusalsBeforeGivingUp-th refusal in a row gives up,
// as does any other error at once ("[IPCConnection dataOutputThread] write
// failed" is logged).
FrameWriteResult writeFrameInPieces(FrameWriteIo& io, std::span<const std::uint8_t> frame);

// The write of older systems: the whole frame at once through the file
// handle, waiting for room as long as it takes; an error is logged as the
// handle's exception ("[IPCConnection dataOutputThread] caught exception ...").
FrameWriteResult writeFrameWhole(FrameWriteIo& io, std::span<const std::uint8_t> frame);

}  // namespace foundation
