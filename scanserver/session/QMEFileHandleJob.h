#pragma once

// The job of one file given by an open descriptor: on the scan thread it
// sweeps the file through the context's stream object and answers with the
// record. The job owns a duplicate of the requester's descriptor, closed
// right after the sweep or when the job goes unswept.

#include <cstdint>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "scanserver/session/QMEJob.h"

class QMEFileHandleJob final : public QMEJob {
 public:
  // `initWithFileHandle:withLength:andPath:withReply:`; the handle is borrowed.
  QMEFileHandleJob(int fileHandle, uint64_t length, std::string path, Reply reply, platform::RunLoop& timers);
  void scan(scanning_context* context, double timeout) override;
  std::string description() const override { return path_; }

 private:
  platform::UniqueFd fh_;
  uint64_t length_;
  std::string path_;
};
