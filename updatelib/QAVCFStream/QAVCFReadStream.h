#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "platform/core/Mutex.h"
#include "platform/http/ReadStream.h"

// What a QAVCFReadStreamRef points at: a plain stream or a wrapper.
class QAVCFReadStreamObject {
 public:
  virtual ~QAVCFReadStreamObject() = default;
};

// The plain path's reference: the platform stream itself.
class QAVCFPlainReadStream : public QAVCFReadStreamObject {
 public:
  explicit QAVCFPlainReadStream(std::unique_ptr<platform::http::ReadStream> stream)
      : stream_(std::move(stream)) {}
  platform::http::ReadStream& stream() const { return *stream_; }

 private:
  std::unique_ptr<platform::http::ReadStream> stream_;
};

// The wrapper of 10.9: owns its platform stream from creation until
// closeStream, has it scheduled on the persistent thread and is its client
// (the stream's delegate); the caller's read waits until the stream has
// reported bytes, an error or its end. Used by one caller thread; only
// streamHandleEvent runs on the persistent thread.
class QAVCFReadStream : public QAVCFReadStreamObject {
 public:
  QAVCFReadStream() = default;
  ~QAVCFReadStream() override;  // a stream still open is closed first
  QAVCFReadStream(const QAVCFReadStream&) = delete;
  QAVCFReadStream& operator=(const QAVCFReadStream&) = delete;

  // Only while there is no stream: makes it (default resource); a second
  // call keeps the first. False when none could be made.
  bool createCFReadStreamForHTTPRequest(const platform::http::Request& request);
  bool applyStreamProperty(std::string_view key, const platform::http::PropertyValue& value);
  std::optional<platform::http::PropertyValue> copyStreamProperty(std::string_view key) const;
  void openStream();
  void closeStream();
  long readBytes(std::uint8_t* buffer, std::size_t length);
  platform::http::StreamError getStreamError() const;
  // The stream's delegate callback: bytes available, an error or the end
  // let the reader go on; other events are ignored.
  void streamHandleEvent(platform::http::StreamEvent event);

  // Properties (each read and written whole, from any thread).
  std::shared_ptr<platform::http::ReadStream> readStream() const;
  void setReadStream(std::shared_ptr<platform::http::ReadStream> stream);
  bool shouldHandleStreamEvent() const;
  void setHandleStreamEvent(bool value);

 private:
  mutable platform::Mutex mutex_;
  platform::CondVar eventSeen_;
  std::shared_ptr<platform::http::ReadStream> readStream_ QX_GUARDED_BY(mutex_);
  bool handleStreamEvent_ QX_GUARDED_BY(mutex_) = false;
};
