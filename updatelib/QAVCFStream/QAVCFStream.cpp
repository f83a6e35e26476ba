/*
 * Sends each read-stream call either to the event-waiting wrapper or straight to the platform
 * stream. The system version picks the kind once, at creation, and the reference carries that
 * choice in its dynamic type. Later calls recover it by a cast, trying the wrapper first and
 * taking the plain stream otherwise. A reference is created, opened, read, closed and finally
 * freed, and freeing is what destroys the object.
 */
#include "updatelib/QAVCFStream/QAVCFStream.h"

#include "foundation/extensions/ProcessInfoExtensions.h"
#include "updatelib/QAVCFStream/QAVCFReadStream.h"

namespace {

bool wrapperPath() { return foundation::NSProcessInfoExtensions::isMacOSX9Mavericks(); }

// The void pointer must be cast back to exactly the base type it was released as; only then can
// dynamic_cast tell the two kinds apart. A null result means the plain kind.
QAVCFReadStream* wrapper(QAVCFReadStreamRef stream) {
  return dynamic_cast<QAVCFReadStream*>(static_cast<QAVCFReadStreamObject*>(stream));
}

platform::http::ReadStream* plain(QAVCFReadStreamRef stream) {
  auto* object = dynamic_cast<QAVCFPlainReadStream*>(static_cast<QAVCFReadStreamObject*>(stream));
  return object != nullptr ? &object->stream() : nullptr;
}

}  // namespace

QAVCFReadStreamRef QAVCFReadStreamCreateForHTTPRequest(QAVCFAllocatorRef allocator,
                                                       const platform::http::Request* request) {
  if (request == nullptr) return nullptr;
  std::unique_ptr<QAVCFReadStreamObject> made;
  if (wrapperPath()) {
    auto stream = std::make_unique<QAVCFReadStream>();
    if (!stream->createCFReadStreamForHTTPRequest(*request)) return nullptr;
    made = std::move(stream);
  } else {
    auto stream = platform::http::ReadStream::createForHTTPRequest(allocator, *request);
    if (!stream) return nullptr;
    made = std::make_unique<QAVCFPlainReadStream>(std::move(stream));
  }
  // The caller owns it until QAVCFReadStreamFree.
  return made.release();
}

bool QAVCFReadStreamOpen(QAVCFReadStreamRef stream) {
  if (stream == nullptr) return wrapperPath();
  if (auto* w = wrapper(stream)) {
    w->openStream();
    return true;  // failures show in the next read
  }
  return plain(stream)->open();
}

long QAVCFReadStreamRead(QAVCFReadStreamRef stream, std::uint8_t* buffer, long maxLength) {
  // A negative length is refused before the cast to size_t, which would turn -1 into the largest
  // possible size.
  if (stream == nullptr || buffer == nullptr || maxLength < 0) return -1;
  if (auto* w = wrapper(stream)) return w->readBytes(buffer, static_cast<std::size_t>(maxLength));
  return plain(stream)->read(buffer, static_cast<std::size_t>(maxLength));
}

std::optional<platform::http::PropertyValue> QAVCFReadStreamCopyProperty(QAVCFReadStreamRef stream,
                                                                         const char* key) {
  if (stream == nullptr || key == nullptr) return std::nullopt;
  // Once a wrapper is closed it has no stream and this gives nothing, so properties have to be
  // copied before the close.
  if (auto* w = wrapper(stream)) return w->copyStreamProperty(key);
  return plain(stream)->copyProperty(key);
}

bool QAVCFReadStreamSetProperty(QAVCFReadStreamRef stream, const char* key,
                                const platform::http::PropertyValue& value) {
  if (stream == nullptr || key == nullptr) return false;
  if (auto* w = wrapper(stream)) return w->applyStreamProperty(key, value);
  return plain(stream)->setProperty(key, value);
}

platform::http::StreamError QAVCFReadStreamGetError(QAVCFReadStreamRef stream) {
  // A default StreamError stands for no error; a wrapper without a stream gives the same.
  if (stream == nullptr) return {};
  if (auto* w = wrapper(stream)) return w->getStreamError();
  return plain(stream)->error();
}

void QAVCFReadStreamClose(QAVCFReadStreamRef stream) {
  if (stream == nullptr) return;
  if (auto* w = wrapper(stream)) {
    // Only the platform stream goes; the reference itself stays valid until it is freed.
    w->closeStream();
    return;
  }
  plain(stream)->close();
}

void QAVCFReadStreamFree(QAVCFReadStreamRef stream) {
  // Takes back what create handed out.
  std::unique_ptr<QAVCFReadStreamObject> owned(static_cast<QAVCFReadStreamObject*>(stream));
}
