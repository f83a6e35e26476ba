#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sockmsg/IPCMessageFrame.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

namespace foundation {

class IPCConnection;

// Receives an IPCConnection's messages and its end, on the connection's run loop
// (the end also on the thread that calls close()).
class IPCConnectionDelegate {
 public:
  virtual ~IPCConnectionDelegate() = default;
  // connection:didReceiveMessage:
  virtual void connection(IPCConnection& connection, const platform::Dictionary& message) = 0;
  // connectionTerminated:
  virtual void connectionTerminated(IPCConnection& connection) = 0;
};

// What sendMessage and sendMessageList raise when a message cannot be
// serialised: name() and what() are "NSPropertyListSerializationError".
class IPCSerializationError : public std::runtime_error {
 public:
  IPCSerializationError() : std::runtime_error(kName) {}
  static constexpr const char* kName = "NSPropertyListSerializationError";
  const char* name() const { return kName; }
};

// Property-list messages over one connected UNIX stream socket (framing in
// IPCMessageFrame.h). Reading happens on the run loop the connection was made
// on, which must be running; writing happens on an output thread of its own.
//
// Threads: the delegate is called on the run loop only (connectionTerminated
// also on a thread calling close()). sendMessage, sendMessageList,
// flushOutput, close, setDelegate and the queries may be called from any
// thread; flushOutput and close may block for up to 1 s.
//
// Made through the factories (which answer nullptr when no output thread or
// watch can be set up, for instance without descriptors); destroying a
// connection closes it first.
class IPCConnection : public std::enable_shared_from_this<IPCConnection> {
 public:
  using FileHandle = platform::UniqueFd;

  // initWithFileHandle:delegate: takes the socket.
  static std::shared_ptr<IPCConnection> createWithFileHandle(
      FileHandle handle, std::weak_ptr<IPCConnectionDelegate> delegate,
      platform::RunLoop& loop = platform::RunLoop::current());
  // initWithFileDescriptor:delegate: takes the descriptor and closes it when done.
  static std::shared_ptr<IPCConnection> createWithFileDescriptor(
      int fd, std::weak_ptr<IPCConnectionDelegate> delegate,
      platform::RunLoop& loop = platform::RunLoop::current());

  ~IPCConnection();
  IPCConnection(const IPCConnection&) = delete;
  IPCConnection& operator=(const IPCConnection&) = delete;

  void setDelegate(std::weak_ptr<IPCConnectionDelegate> delegate);

  // Queue one message (nothing happens on a closed connection). Throws
  // IPCSerializationError when the message is not a property list or too long.
  void sendMessage(const platform::Dictionary& message);
  void sendMessageList(const std::vector<platform::Dictionary>& messages);

  // Wakes the output thread and waits at most 1.0 s for the queue to drain;
  // true when it is empty.
  bool flushOutput();
  // Ends the connection: stops reading, flushes what is queued (at most 1.0 s),
  // closes the socket and tells the delegate. Later calls do nothing.
  void close();
  // True until close.
  bool isOpen() const { return open_; }

  // The peer's effective ids (0xFFFFFFFF when they could not be obtained,
  // so that nobody unknown passes for root).
  std::uint32_t uid() const;
  std::uint32_t gid() const;
  // True when the peer's ids were obtained and both are 0.
  bool isRoot() const { return peer_ && peer_->uid == 0 && peer_->gid == 0; }
  // Writes frames in pieces (10.7 and later) rather than through the file handle.
  bool isRunningOnLionOrGreater() const { return lionOrGreater_; }

  // As log lines show the connection: "<IPCConnection: 0x...>".
  std::string description() const;

  // SocketCreation: a socket connected to the listening socket at `path`, or
  // an empty handle (debug lines "QAVIPC failed to ..." in the system log).
  static FileHandle clientSocketForPath(const std::string& path);
  // SocketCreation: a socket listening at `path` (backlog 128), created with
  // the file-creation mask `mask`; an empty handle on failure. A socket file
  // left by a server that is gone is replaced; the socket of a server that
  // still answers, and anything at the path that is not a socket, are not.
  static FileHandle serverSocketForPath(const std::string& path, std::uint16_t mask);

 private:
  struct Ids {
    std::uint32_t uid;
    std::uint32_t gid;
  };

  struct Key {
    explicit Key() = default;
  };

 public:
  // Made through the factories only.
  IPCConnection(Key, FileHandle handle, std::weak_ptr<IPCConnectionDelegate> delegate);

 private:
  bool start(platform::RunLoop& loop);
  void stopReading();
  void enqueue(const platform::Value& root);

  // Run loop side.
  void readAvailable();
  bool processInput();
  bool dispatch(const platform::Value& root);
  void deliver(const platform::Dictionary& message);
  std::shared_ptr<IPCConnectionDelegate> currentDelegate();

  // Output thread.
  void outputLoop();
  bool writeBatch(const std::vector<platform::Data>& frames);

  FileHandle handle_;
  std::optional<Ids> peer_;
  bool lionOrGreater_ = true;
  std::atomic<bool> open_{true};
  std::atomic<bool> closing_{false};

  platform::Mutex delegateMutex_;
  std::weak_ptr<IPCConnectionDelegate> delegate_ QX_GUARDED_BY(delegateMutex_);

  // Touched on the run loop only.
  IPCFrameReader reader_;
  platform::Data readBuffer_;

  // start() may still be storing the watch while the first read, on the
  // loop, already closes the connection.
  platform::Mutex watchMutex_;
  platform::Watch readWatch_ QX_GUARDED_BY(watchMutex_);
  bool readingStopped_ QX_GUARDED_BY(watchMutex_) = false;

  // outputCondition: `wake_` is condition 1 (something queued or a wake-up).
  platform::Mutex outputMutex_;
  platform::CondVar outputCondition_;
  std::deque<platform::Data> outputQueue_ QX_GUARDED_BY(outputMutex_);
  std::size_t inFlight_ QX_GUARDED_BY(outputMutex_) = 0;
  bool wake_ QX_GUARDED_BY(outputMutex_) = false;
  bool outputEnded_ QX_GUARDED_BY(outputMutex_) = false;
  std::thread outputThread_;
};

}  // namespace foundation
