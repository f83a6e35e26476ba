#pragma once

// The job of one file given by an open descriptor: on the scan thread it
// sweeps the file through the context's stream object and answers with the
// record. A job queued for a thread of its own owns a duplicate of the
// requester's descriptor, closed right after the sweep or when the job goes
// unswept; a job run on the requester's own thread, before the request
// returns, reads the requester's descriptor itself (one duplicate and its
// close less per file).

#include <cstdint>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "scanserver/session/QMEJob.h"

class QMEFileHandleJob final : public QMEJob {
 public:
  enum class Handle { Duplicated, Borrowed };
  // `initWithFileHandle:withLength:andPath:withReply:`; the handle is
  // borrowed: Duplicated keeps a duplicate of it, Borrowed only for a job
  // that is done before its requester goes on.
  QMEFileHandleJob(int fileHandle, uint64_t length, std::string path, Reply reply, platform::RunLoop& timers,
                   Handle handle = Handle::Duplicated);
  void scan(scanning_context* context, double timeout) override;
  std::string description() const override { return path_; }

 private:
  platform::UniqueFd duplicate_;  // Duplicated only
  int fh_;
  uint64_t length_;
  std::string path_;
};
