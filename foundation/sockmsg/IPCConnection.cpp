#include "foundation/sockmsg/IPCConnection.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/logger/Logger.h"
#include "foundation/sockmsg/IPCFrameWriter.h"
#include "foundation/sockmsg/ScanServerProtocol.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/system/OsVersion.h"

namespace foundation {

namespace {

using platform::ASL_LEVEL_ERR;
using platform::ASL_LEVEL_NOTICE;

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kFlushTimeout = std::chrono::seconds(1);
constexpr auto kOutputIdleWait = std::chrono::seconds(60);
// Peer ids that could not be read: never taken for root.
constexpr std::uint32_t kUnknownId = 0xFFFFFFFF;

// Message tracing, decided once per process.
bool tracing() {
  static const bool on = std::getenv("IPCConnectionLogging") != nullptr;
  return on;
}

// The platform's CoreFoundation above 550 is 10.7 and later.
bool runningOnLionOrGreater() {
  const auto version = platform::osVersion();
  return version.major > 10 || (version.major == 10 && version.minor >= 7);
}

}  // namespace

IPCConnection::IPCConnection(Key, FileHandle handle, std::weak_ptr<IPCConnectionDelegate> delegate)
    : handle_(std::move(handle)), lionOrGreater_(runningOnLionOrGreater()), delegate_(std::move(delegate)) {
  if (auto peer = platform::ipc::peerCredentials(handle_.get())) peer_ = Ids{peer->uid, peer->gid};
  readBuffer_.resize(kReadChunk);
}

std::shared_ptr<IPCConnection> IPCConnection::createWithFileHandle(
    FileHandle handle, std::weak_ptr<IPCConnectionDelegate> delegate, platform::RunLoop& loop) {
  if (!handle) return nullptr;
  auto connection = std::make_shared<IPCConnection>(Key{}, std::move(handle), std::move(delegate));
  if (!connection->start(loop)) return nullptr;
  return connection;
}

std::shared_ptr<IPCConnection> IPCConnection::createWithFileDescriptor(
    int fd, std::weak_ptr<IPCConnectionDelegate> delegate, platform::RunLoop& loop) {
  return createWithFileHandle(FileHandle(fd), std::move(delegate), loop);
}

// The output thread first, so that a close from the first read finds it.
bool IPCConnection::start(platform::RunLoop& loop) {
  try {
    outputThread_ = std::thread([this] { outputLoop(); });
    std::weak_ptr<IPCConnection> weak = weak_from_this();
    platform::Watch watch = loop.watchReadable(handle_.get(), [weak] {
      if (auto self = weak.lock()) self->readAvailable();
    });
    {
      platform::MutexLock lock(watchMutex_);
      if (!readingStopped_) {
        readWatch_ = std::move(watch);
        return true;
      }
    }
    watch.cancel();  // closed before start returned
    return true;
  } catch (const std::exception& error) {
    // Out of threads or descriptors: this connection cannot be served.
    QUARIX_LOG(ASL_LEVEL_ERR, "%s could not start: %s", description().c_str(), error.what());
    return false;
  }
}

IPCConnection::~IPCConnection() {
  close();
  if (outputThread_.joinable()) outputThread_.join();
}

std::string IPCConnection::description() const {
  char text[64];
  std::snprintf(text, sizeof text, "<IPCConnection: %p>", static_cast<const void*>(this));
  return text;
}

std::uint32_t IPCConnection::uid() const { return peer_ ? peer_->uid : kUnknownId; }
std::uint32_t IPCConnection::gid() const { return peer_ ? peer_->gid : kUnknownId; }

void IPCConnection::setDelegate(std::weak_ptr<IPCConnectionDelegate> delegate) {
  platform::MutexLock lock(delegateMutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<IPCConnectionDelegate> IPCConnection::currentDelegate() {
  platform::MutexLock lock(delegateMutex_);
  return delegate_.lock();
}

// ---- Reading, on the run loop ----

void IPCConnection::readAvailable() {
  if (closing_) return;
  try {
    ssize_t n;
    do {
      n = ::recv(handle_.get(), readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // end of stream, or the socket failed
      close();
      return;
    }
    reader_.append(std::span<const std::uint8_t>(readBuffer_.data(), static_cast<std::size_t>(n)));
    if (!processInput()) close();
  } catch (const std::exception& error) {
    // Out of memory for a large message: this connection ends, the process goes on.
    QUARIX_LOG(ASL_LEVEL_ERR, "%s read failed: %s", description().c_str(), error.what());
    close();
  }
}

bool IPCConnection::processInput() {
  using Kind = IPCFrameReader::Result::Kind;
  while (!closing_) {
    auto result = reader_.next();
    switch (result.kind) {
      case Kind::NeedMore:
        return true;
      case Kind::BadLength:
        QUARIX_LOG(ASL_LEVEL_ERR, "%s received bad message (msgLen too big: %u)", description().c_str(),
                   result.length);
        return false;
      case Kind::BadPayload:
        QUARIX_LOG(ASL_LEVEL_ERR, "%s received bad message (%s)", description().c_str(),
                   result.error.c_str());
        return false;
      case Kind::Message:
        if (!dispatch(result.message)) return false;
        break;
    }
  }
  return true;  // the delegate closed the connection
}

bool IPCConnection::dispatch(const platform::Value& root) {
  if (const auto* message = root.asDictionary()) {
    const platform::Value* type = message->find(kScanMessageTypeKey);
    if (type && type->asString() && *type->asString() == kScanMessageRemoved) return false;
    deliver(*message);
    return true;
  }
  if (const auto* list = root.asArray()) {
    for (const auto& element : *list) {
      if (closing_) return true;
      const auto* message = element.asDictionary();
      if (!message) {
        QUARIX_LOG(ASL_LEVEL_ERR, "%s received bad message (not a dictionary)", description().c_str());
        return false;
      }
      deliver(*message);
    }
  }
  return true;  // roots of any other kind are dropped
}

void IPCConnection::deliver(const platform::Dictionary& message) {
  if (tracing())
    QUARIX_LOG(ASL_LEVEL_NOTICE, "%s didReceiveMessage: %s", description().c_str(),
               platform::Value(message).description().c_str());
  auto delegate = currentDelegate();
  if (!delegate) return;
  try {
    delegate->connection(*this, message);
  } catch (const std::exception& error) {
    QUARIX_LOG(ASL_LEVEL_ERR, "%s exception raised in delegate's message handler: %s", description().c_str(),
               error.what());
  } catch (...) {
    QUARIX_LOG(ASL_LEVEL_ERR, "%s exception raised in delegate's message handler: %s", description().c_str(),
               "unknown exception");
  }
}

// ---- Sending ----

void IPCConnection::sendMessage(const platform::Dictionary& message) {
  if (!open_) return;
  const platform::Value root(message);
  if (tracing())
    QUARIX_LOG(ASL_LEVEL_NOTICE, "%s sendMessage: %s", description().c_str(), root.description().c_str());
  enqueue(root);
}

void IPCConnection::sendMessageList(const std::vector<platform::Dictionary>& messages) {
  if (!open_) return;
  const platform::Value root(platform::Array(messages.begin(), messages.end()));
  if (tracing())
    QUARIX_LOG(ASL_LEVEL_NOTICE, "%s sendMessageList: %s", description().c_str(), root.description().c_str());
  enqueue(root);
}

void IPCConnection::enqueue(const platform::Value& root) {
  auto frame = encodeIPCMessageFrame(root);
  if (!frame) throw IPCSerializationError();
  platform::MutexLock lock(outputMutex_);
  outputQueue_.push_back(std::move(*frame));
  wake_ = true;
  outputCondition_.notifyAll();
}

bool IPCConnection::flushOutput() {
  platform::MutexLock lock(outputMutex_);
  wake_ = true;
  outputCondition_.notifyAll();
  const auto deadline = std::chrono::steady_clock::now() + kFlushTimeout;
  while ((!outputQueue_.empty() || inFlight_ != 0) && !outputEnded_) {
    if (!outputCondition_.waitUntil(outputMutex_, deadline)) break;
  }
  return outputQueue_.empty() && inFlight_ == 0;
}

// ---- Output thread ----

void IPCConnection::outputLoop() {
  platform::MutexLock lock(outputMutex_);
  while (true) {
    const auto idleUntil = std::chrono::steady_clock::now() + kOutputIdleWait;
    while (!wake_ && !outputEnded_) {
      if (!outputCondition_.waitUntil(outputMutex_, idleUntil)) break;
    }
    if (outputEnded_) {
      // What is still queued is dropped.
      outputQueue_.clear();
      outputCondition_.notifyAll();
      return;
    }
    if (!wake_) continue;  // nothing for a minute: wait again
    wake_ = false;
    if (outputQueue_.empty()) {
      outputCondition_.notifyAll();  // a flush waiting on an empty queue
      continue;
    }
    std::vector<platform::Data> batch(std::make_move_iterator(outputQueue_.begin()),
                                      std::make_move_iterator(outputQueue_.end()));
    outputQueue_.clear();
    inFlight_ = batch.size();
    lock.unlock();
    writeBatch(batch);
    lock.lock();
    inFlight_ = 0;
    if (!outputQueue_.empty()) wake_ = true;
    outputCondition_.notifyAll();
  }
}

// The batch is dropped when a frame fails. A frame cut short leaves the
// stream without framing, so the socket is shut down and the reader ends the
// connection on its run loop; a frame that failed before its first byte
// leaves the stream sound and the connection open.
bool IPCConnection::writeBatch(const std::vector<platform::Data>& frames) {
  SocketFrameWriteIo io(handle_.get());
  for (const auto& frame : frames) {
    const auto result = lionOrGreater_ ? writeFrameInPieces(io, frame) : writeFrameWhole(io, frame);
    if (result == FrameWriteResult::Written) continue;
    QUARIX_LOG(ASL_LEVEL_ERR, "[IPCConnection dataOutputThread] failed to send message");
    if (result == FrameWriteResult::FailedMidFrame) ::shutdown(handle_.get(), SHUT_RDWR);
    return false;
  }
  return true;
}

// ---- Closing ----

void IPCConnection::stopReading() {
  platform::Watch stopped;
  {
    platform::MutexLock lock(watchMutex_);
    readingStopped_ = true;
    stopped = std::move(readWatch_);
  }
  // Waits for a read running on the loop, unless this is that read.
  stopped.cancel();
}

// Queued messages are written before the socket closes: the peer receives
// what was sent before close, as far as it reads within the flush's second.
void IPCConnection::close() {
  if (closing_.exchange(true)) return;
  open_ = false;
  stopReading();
  flushOutput();
  {
    platform::MutexLock lock(outputMutex_);
    outputEnded_ = true;
    outputCondition_.notifyAll();
  }
  // A write still in progress fails at once; the thread then ends.
  ::shutdown(handle_.get(), SHUT_RDWR);
  if (outputThread_.joinable()) outputThread_.join();
  handle_.reset();
  if (auto delegate = currentDelegate()) {
    try {
      delegate->connectionTerminated(*this);
    } catch (const std::exception& error) {
      QUARIX_LOG(ASL_LEVEL_ERR, "%s exception raised in delegate's termination handler: %s",
                 description().c_str(), error.what());
    } catch (...) {
      QUARIX_LOG(ASL_LEVEL_ERR, "%s exception raised in delegate's termination handler",
                 description().c_str());
    }
  }
}

}  // namespace foundation
