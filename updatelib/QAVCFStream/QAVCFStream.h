#pragma once

#include <cstdint>
#include <memory_resource>
#include <optional>

#include "platform/http/ReadStream.h"

// The eight read-stream functions every HTTP download of the update library
// goes through. On most systems each forwards to the platform's read stream;
// on 10.9 (kernel 13) they hand out a QAVCFReadStream, which schedules its
// platform stream on one process-wide run-loop thread and lets a blocking
// read wait until the stream has reported an event.
//
// The reference is opaque to the caller. Which path serves a call is asked
// of the emulated system at creation; a reference then stays on the path it
// was made for, so a later change of the version cannot mistake one kind of
// reference for the other. Null references are answered by the path the
// system's version chooses now (open: false on the plain path, true on the
// wrapper's).

using QAVCFAllocatorRef = std::pmr::memory_resource*;
using QAVCFReadStreamRef = void*;

// Null when no stream can be made for the request (or no request is given).
// The plain path allocates from `allocator`; the wrapper's stream uses the
// default resource.
QAVCFReadStreamRef QAVCFReadStreamCreateForHTTPRequest(QAVCFAllocatorRef allocator,
                                                       const platform::http::Request* request);
bool QAVCFReadStreamOpen(QAVCFReadStreamRef stream);
// Bytes read, 0 at the end, -1 on an error (or for a null reference).
long QAVCFReadStreamRead(QAVCFReadStreamRef stream, std::uint8_t* buffer, long maxLength);
std::optional<platform::http::PropertyValue> QAVCFReadStreamCopyProperty(QAVCFReadStreamRef stream,
                                                                         const char* key);
bool QAVCFReadStreamSetProperty(QAVCFReadStreamRef stream, const char* key,
                                const platform::http::PropertyValue& value);
platform::http::StreamError QAVCFReadStreamGetError(QAVCFReadStreamRef stream);
void QAVCFReadStreamClose(QAVCFReadStreamRef stream);
void QAVCFReadStreamFree(QAVCFReadStreamRef stream);
