#pragma once

#include "updated/cycle/VendorDownload.h"

// The vendor road's downloader in the daemon: the vendor-update downloader
// (through the bridge to the update library) and its package comparison.
namespace refresh::cycle {

class LibraryVendorDownloader : public VendorDownloader {
 public:
  std::unique_ptr<VendorDownload> make(const platform::Dictionary& configuration, frprotocol::FRStatusRecord& record,
                                       WorkerContext& context) override;
};

}  // namespace refresh::cycle
