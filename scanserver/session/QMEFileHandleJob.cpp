#include "scanserver/session/QMEFileHandleJob.h"

#include <fcntl.h>

#include "scanserver/adapter/QaviCall.h"

QMEFileHandleJob::QMEFileHandleJob(int fileHandle, uint64_t length, std::string path, Reply reply,
                                   platform::RunLoop& timers, Handle handle)
    : QMEJob(std::move(reply), timers),
      // A duplicate that cannot be had (no descriptors left) is swept as an
      // unreadable file: the engine's read failure becomes the record.
      duplicate_(handle == Handle::Duplicated ? ::fcntl(fileHandle, F_DUPFD_CLOEXEC, 0) : -1),
      fh_(handle == Handle::Duplicated ? duplicate_.get() : fileHandle),
      length_(length),
      path_(std::move(path)) {}

void QMEFileHandleJob::scan(scanning_context* context, double timeout) {
  if (!setTimeout(timeout, context)) return;
  // The stream reads at its own position, from the start; the descriptor's
  // offset (shared with the requester) is never used.
  context->stream->fd = fh_;
  context->stream->length = length_;
  context->stream->position = 0;
  ic_qavi_setfilename(context, path_.c_str());
  void* results = nullptr;
  const QAVI_RESULT r = ic_qavi_sweepstream(context, &results);
  scanserver::QaviRef owned(results);
  // The context keeps nothing of this job's, whatever the reply does.
  ic_qavi_setfilename(context, nullptr);
  duplicate_.reset();
  fh_ = -1;
  context->stream->fd = -1;
  respond(r, results);
  path_.clear();
}
