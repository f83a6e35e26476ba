#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/value/Value.h"
#include "updated/daemon/UpdateCycle.h"

// What the vendor road needs of the vendor-update downloader: made with the
// configuration and the job's record, it downloads the product into the
// distribution folder, reporting through the worker's hand-over.
namespace refresh::cycle {

inline constexpr int kVendorNewerLocally = 19;  // "Local repository is newer than remote update source"

class VendorDownload {
 public:
  virtual ~VendorDownload() = default;
  // Runs the download; `abort` is the job's abort byte (set by a stop answer
  // and read between steps). 0 downloaded, else the downloader's result code.
  virtual int startUpdate(std::uint8_t& abort, bool secondary) = 0;
  // The downloader's text for a result.
  virtual std::string stringFromResult(int result) = 0;
  // After a download: whether the distribution folder holds something newer
  // than what is installed.
  virtual bool requiresUpdate() = 0;
};

class VendorDownloader {
 public:
  virtual ~VendorDownloader() = default;
  virtual std::unique_ptr<VendorDownload> make(const platform::Dictionary& configuration,
                                               frprotocol::FRStatusRecord& record, WorkerContext& context) = 0;
};

}  // namespace refresh::cycle
