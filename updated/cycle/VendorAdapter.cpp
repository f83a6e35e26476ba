/*
 * Puts the vendor-update downloader and a package comparison behind the VendorDownload interface,
 * so the cycle can run a download and then ask whether it brought anything newer. Both parts take
 * their folders from the one configuration, so requiresUpdate looks where startUpdate has put the
 * product. Its answer therefore counts only after startUpdate has returned 0.
 */
#include "updated/cycle/VendorAdapter.h"

#include "updated/vendor/QMEQULDownloader.h"
#include "updated/vendor/SoftwareUpdater.h"

namespace refresh::cycle {

namespace {

class LibraryVendorDownload : public VendorDownload {
 public:
  LibraryVendorDownload(const platform::Dictionary& configuration, frprotocol::FRStatusRecord& record,
                        WorkerContext& context)
      : downloader_(configuration, &record, context) {
    // Compare what the download distributed with the cache the same road fills.
    if (const auto* cache = configuration.find("cacheDirectory"); cache && cache->isString())
      comparison_.setCacheDirectory(cache->stringValue());
    if (const auto* distribution = configuration.find("distributionDirectory"); distribution && distribution->isString())
      comparison_.setDownloadDirectory(distribution->stringValue());
  }

  int startUpdate(std::uint8_t& abort, bool secondary) override {
    // The library works on a bool and the job on a byte, so the flag is copied in before the call
    // and out after it. A byte of 1 starts the call with stop already true, and the byte is never
    // set back to 0 here.
    bool stop = abort != 0;
    const int result = downloader_.startUpdateWithCancelState(&stop, secondary);
    if (stop) abort = 1;
    return result;
  }
  std::string stringFromResult(int result) override { return vendor::QMEQULDownloader::stringFromResult(result); }
  bool requiresUpdate() override { return comparison_.requiresUpdate(); }

 private:
  vendor::QMEQULDownloader downloader_;
  vendor::SoftwareUpdater comparison_;
};

}  // namespace

std::unique_ptr<VendorDownload> LibraryVendorDownloader::make(const platform::Dictionary& configuration,
                                                             frprotocol::FRStatusRecord& record, WorkerContext& context) {
  return std::make_unique<LibraryVendorDownload>(configuration, record, context);
}

}  // namespace refresh::cycle
