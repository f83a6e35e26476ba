/*
 * Wraps one platform HTTP stream so that a blocking read on the caller's thread can wait for
 * events delivered on the persistent thread. The stream pointer and the event flag are shared
 * under one mutex, and methods work on their own shared_ptr copy, so the stream outlives the call
 * even when the member is replaced. The expected order is create, set properties, open, read,
 * close. Opening registers streamHandleEvent, which raises the flag that readBytes waits for.
 */
#include "updatelib/QAVCFStream/QAVCFReadStream.h"

#include <chrono>

#include "updatelib/QAVCFStream/QAVCFReadStreamPersistentThreadManager.h"

using platform::http::ReadStream;
using platform::http::StreamStatus;

namespace {

// How often a waiting read looks at the stream again; the event itself wakes
// it at once.
constexpr std::chrono::milliseconds kEventPoll{10};

}  // namespace

QAVCFReadStream::~QAVCFReadStream() {
  // The stream must not tell a wrapper that is gone.
  if (readStream()) closeStream();
}

std::shared_ptr<ReadStream> QAVCFReadStream::readStream() const {
  platform::MutexLock lock(mutex_);
  return readStream_;
}

void QAVCFReadStream::setReadStream(std::shared_ptr<ReadStream> stream) {
  platform::MutexLock lock(mutex_);
  readStream_ = std::move(stream);
}

bool QAVCFReadStream::shouldHandleStreamEvent() const {
  platform::MutexLock lock(mutex_);
  return handleStreamEvent_;
}

void QAVCFReadStream::setHandleStreamEvent(bool value) {
  platform::MutexLock lock(mutex_);
  handleStreamEvent_ = value;
  // Waiters are woken on a change to false as well, and then look at the stream's status again.
  eventSeen_.notifyAll();
}

bool QAVCFReadStream::createCFReadStreamForHTTPRequest(const platform::http::Request& request) {
  if (readStream()) return true;
  std::shared_ptr<ReadStream> stream = ReadStream::createForHTTPRequest(nullptr, request);
  if (!stream) return false;
  setReadStream(std::move(stream));
  // A flag left from an earlier stream would let the first read of this one skip its wait.
  setHandleStreamEvent(false);
  return true;
}

bool QAVCFReadStream::applyStreamProperty(std::string_view key, const platform::http::PropertyValue& value) {
  const auto stream = readStream();
  return stream && stream->setProperty(key, value);
}

std::optional<platform::http::PropertyValue> QAVCFReadStream::copyStreamProperty(std::string_view key) const {
  const auto stream = readStream();
  if (!stream) return std::nullopt;
  return stream->copyProperty(key);
}

void QAVCFReadStream::openStream() {
  const auto stream = readStream();
  if (!stream) return;
  // Loop and client are in place before the open, so the first event already has a thread to
  // arrive on and a callback to reach.
  QAVCFReadStreamPersistentThreadManager::sharedPersistentThreadManager().scheduleReadStream(*stream);
  stream->setClient(
      platform::http::kStreamEventOpenCompleted | platform::http::kStreamEventHasBytesAvailable |
          platform::http::kStreamEventErrorOccurred | platform::http::kStreamEventEndEncountered,
      [this](platform::http::StreamEvent event) { streamHandleEvent(event); });
  stream->open();
}

void QAVCFReadStream::closeStream() {
  setHandleStreamEvent(false);
  const auto stream = readStream();
  if (!stream) return;
  // Unscheduled on the persistent thread itself: no event reaches this
  // wrapper afterwards.
  QAVCFReadStreamPersistentThreadManager::sharedPersistentThreadManager().unScheduleReadStream(*stream);
  stream->setClient(0, {});
  stream->close();
  // From here reads return -1 and properties are empty, until a create call makes a new stream.
  setReadStream(nullptr);
}

long QAVCFReadStream::readBytes(std::uint8_t* buffer, std::size_t length) {
  // Until the stream has told something. The wait also ends when nothing
  // more can be told (no stream, never opened, closed, ended or failed);
  // the stream's own time-outs end the rest.
  for (;;) {
    const auto stream = readStream();
    if (!stream) return -1;
    const StreamStatus status = stream->status();
    if (status != StreamStatus::opening && status != StreamStatus::open) break;
    // The flag is tested under the mutex it is set under, so an event cannot slip in between the
    // test and the wait. Once raised it stays up until close, so later reads pass straight through
    // to the stream.
    platform::MutexLock lock(mutex_);
    if (handleStreamEvent_) break;
    eventSeen_.waitFor(mutex_, kEventPoll);
    if (handleStreamEvent_) break;
  }
  // Fetched again, because the status may have moved on during the wait.
  const auto stream = readStream();
  if (!stream) return -1;
  switch (stream->status()) {
    case StreamStatus::open:
    case StreamStatus::atEnd:
    case StreamStatus::closed:
      return stream->read(buffer, length);
    case StreamStatus::error:
      return -1;
    default:
      return 0;
  }
}

platform::http::StreamError QAVCFReadStream::getStreamError() const {
  const auto stream = readStream();
  return stream ? stream->error() : platform::http::StreamError{};
}

void QAVCFReadStream::streamHandleEvent(platform::http::StreamEvent event) {
  // A completed open is ignored because it brings no bytes: a reader let go at that point would
  // have nothing to read.
  if (event == platform::http::kStreamEventHasBytesAvailable ||
      event == platform::http::kStreamEventErrorOccurred ||
      event == platform::http::kStreamEventEndEncountered)
    setHandleStreamEvent(true);
}
