// The stream interface: a line composed piecewise, then published like any other.

#include <sys/time.h>

#include <algorithm>
#include <cstring>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/DiagnosticsContext.h"
#include "foundation/diaglog/LineFormat.h"

using namespace diaglog;

namespace {

// Gives the calling thread's own record, created on first use, so the stream state needs no lock.
// Null when the setup or an allocation failed; callers then do nothing.
DiagnosticsThreadBuffer* stream_record() {
  if (!get_log_context()) return nullptr;
  return get_thread_context(context());
}

void publish(DiagnosticsThreadBuffer& rec, const std::string& bracket, const timeval& when,
             const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  write_line(context(), rec, when, Bracket{bracket, nullptr, true}, format, arguments);
  va_end(arguments);
}

}  // namespace

uint32_t quarix_diagnostics_tags(const char* tag) {
  DiagnosticsThreadBuffer* rec = stream_record();
  if (!rec) return 0;
  rec->streamTag = bracketed_part(programName(), tag);
  rec->streamHasTag = true;
  return uint32_t(kTimeStampLength + rec->streamTag.size() - 2);
}

// Lends the caller room to compose a piece in; quarix_diagnostics_written then takes over the
// bytes used. A later call may resize the room, so an earlier position must not be kept.
uint32_t quarix_diagnostics_buffer(char** position, uint32_t minimumRoom) {
  if (!position) return 0;
  DiagnosticsThreadBuffer* rec = stream_record();
  if (!rec) return 0;
  const size_t used = kTimeStampLength + rec->streamTag.size() + rec->streamText.size() + 1;
  if (used + minimumRoom > kLargestCapacity) return 0;  // no line may outgrow the largest buffer
  const size_t room = std::max<size_t>({minimumRoom, kInitialCapacity, rec->streamRoom.size()});
  // The check above leaves at least minimumRoom here, even when the cap cuts the preferred size.
  rec->streamRoom.resize(std::min(room, kLargestCapacity - used));
  *position = rec->streamRoom.data();
  return uint32_t(rec->streamRoom.size());
}

uint32_t quarix_diagnostics_written(uint32_t count) {
  DiagnosticsThreadBuffer* rec = stream_record();
  if (!rec) return 0;
  count = std::min<uint32_t>(count, uint32_t(rec->streamRoom.size()));
  const char* bytes = rec->streamRoom.data();
  // Newlines are dropped only at the start of a line: "\n\nab" stores "ab" and returns 2. The
  // line's time is that of its first kept bytes, not of its publication.
  if (rec->streamText.empty()) {
    while (count > 0 && *bytes == '\n') {
      ++bytes;
      --count;
    }
    if (count == 0) return 0;
    gettimeofday(&rec->streamTime, nullptr);
  }
  rec->streamText.append(bytes, count);
  return uint32_t(rec->streamText.size());
}

uint32_t quarix_diagnostics_endl() {
  DiagnosticsThreadBuffer* rec = stream_record();
  if (!rec || rec->streamText.empty()) return 0;
  std::string text;
  // Swapping empties the record's text, so the next piece begins a new line.
  text.swap(rec->streamText);
  if (text == "\n") return 0;
  // A copy is needed, as write_line assigns inheritedTag while it publishes.
  const std::string bracket = rec->streamHasTag ? rec->streamTag : rec->inheritedTag;
  const timeval when = rec->streamTime;
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  publish(*rec, bracket, when, "%s", text.c_str());
  // The next line is prepared with the same bracketed part.
  rec->streamTag = bracket;
  rec->streamHasTag = !bracket.empty();
  return uint32_t(text.size());
}

void support_set_stream(void* object, void (*release)(void*)) {
  DiagnosticsThreadBuffer* rec = stream_record();
  if (!rec) return;
  // The record owns the object: a replacement releases the former one, and tls_destroy releases
  // the last when the thread ends.
  if (rec->streamRelease && rec->streamObject) rec->streamRelease(rec->streamObject);
  rec->streamObject = object;
  rec->streamRelease = release;
}

void* support_get_stream() {
  DiagnosticsThreadBuffer* rec = stream_record();
  return rec ? rec->streamObject : nullptr;
}
