#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>

#include "platform/codec/UniqueFd.h"
#include "platform/kext/ScanInfo.h"

// The executed file as its signature check reads it: opened at the path of
// the execution, and only while it is the version that was executed. A file
// replaced or changed between the execution and the check would otherwise
// lend its verdict to the identity of the one that ran.
class ExecutedFile {
 public:
  // The file at the record's path when its identity (change time, size,
  // first bytes and path, as the clean cache computes it) equals `identity`,
  // taken at the execution; nothing otherwise. Never waits for the file (a
  // FIFO put in its place, say) and takes only regular files.
  static std::optional<ExecutedFile> open(const platform::kext::scaninfo_s& record,
                                          std::span<const std::uint8_t, 32> identity);

  int descriptor() const { return fd_.get(); }
  // True while the open file has the change time and size it had when it
  // was opened: what a check read from it in between was that version.
  bool unchanged() const;

 private:
  ExecutedFile(platform::UniqueFd fd, const struct stat& facts) : fd_(std::move(fd)), facts_(facts) {}

  platform::UniqueFd fd_;
  struct stat facts_ {};
};
