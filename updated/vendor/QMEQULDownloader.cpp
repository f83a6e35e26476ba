/*
 * Runs one vendor download while the calling worker thread waits for it. The bridge's delegate
 * calls arrive on the main loop and update a shared Download, whose progress snapshots go to the
 * worker's hand-over through a serial queue. An abort answered there cancels the bridge and is
 * posted back to the main loop, which marks the record. The worker polls for the end or for a stop
 * request, then closes the Download, drains the queue and releases the bridge, in that order,
 * before it turns the last status into a result.
 */
#include "updated/vendor/QMEQULDownloader.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "foundation/logger/Logger.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/SerialQueue.h"

namespace refresh::vendor {

// The delegate of one download, shared with the bridge, the reports queued
// on the serial queue and the calls posted to the main loop. While open,
// the record is written on the main loop only; `close` (worker) ends that,
// after which every late call or report is dropped.
struct QMEQULDownloader::Download : UpdaterWrapperDelegate, std::enable_shared_from_this<Download> {
  Download(frprotocol::FRStatusRecord* r, WorkerContext& h, platform::RunLoopRef m, platform::SerialQueue* q)
      : handOver(h), main(std::move(m)), record(r), queue(q) {}

  void updaterDidStartDownloadMetaData() override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "updaterDidStartDownloadMetaData");
    status = kDownloadMetaDataStarted;
  }
  void updaterDidStartDownload(long totalSize) override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "updaterDidStartDownload. Total size: %ld", totalSize);
    // From here until the distribution starts, progress amounts count towards the record. Amounts
    // that come in any other phase are reported but not added.
    status = kDownloadPackagesStarted;
    record->information.download.total = static_cast<std::uint32_t>(totalSize);
  }
  void updaterDidUpdateProgress(long amount) override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "progress: %ld", amount);
    record->state = frprotocol::kFRStateVendorDownloading;
    if (status == kDownloadPackagesStarted) {
      auto& download = record->information.download;
      ++download.file;
      ++download.files;
      download.current += static_cast<std::uint32_t>(amount);
    }
    // Each report carries the record as it was here, so the queue never
    // reads what the main loop writes.
    queue->async([self = shared_from_this(), snapshot = *record] {
      // An exception stays inside the task: a report that fails is logged and the download carries
      // on.
      try {
        self->report(snapshot);
      } catch (const std::exception& e) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "Reporting the download's progress failed: %s", e.what());
      }
    });
  }
  void updaterDidStartRetail() override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "updaterDidStartDistribute");
    status = kDownloadDistributionStarted;
  }
  void updaterDidCompleteDownload() override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Download complete");
    // The status keeps the last phase reached, which the worker reads as success. Marking the end
    // is enough.
    complete = true;
  }
  void updaterDidCancel() override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "updaterDidCancel");
    endCancelled();
  }
  void updaterDidFailWithError(const std::string& error) override {
    platform::MutexLock lock(mutex);
    if (!accepting()) return;
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Download failed with error. (%s)", error.c_str());
    // Set before the completion flag, so the worker that sees the flag finds the final status. The
    // record's state is left as it was; only the result tells of the failure.
    status = kDownloadFailed;
    complete = true;
  }

  // On the serial queue.
  void report(const frprotocol::FRStatusRecord& snapshot) {
    UpdateBridge* running = nullptr;
    {
      // The lock covers just the look at the shared fields. Held through the hand-over or the
      // bridge's cancel, it would block the delegate calls on the main loop for that long.
      platform::MutexLock lock(mutex);
      if (!open) return;
      running = bridge;
    }
    // The hand-over answers true when the update is to be aborted. Otherwise there is nothing more
    // to do.
    if (!handOver.update(&snapshot)) return;
    // The worker releases the bridge only once this queue has run dry.
    if (running) running->cancel();
    // The record may be changed on the main loop only, so the cancel is posted there. By the time
    // it runs the download may have ended by itself, hence the second check.
    const bool posted = main.post([self = shared_from_this()] {
      platform::MutexLock lock(self->mutex);
      if (self->accepting()) self->endCancelled();
    });
    // With the post refused, no main-loop call would end the download and the worker could wait
    // forever, so it is ended from here.
    if (!posted) stop();
  }

  // Worker thread: the download is given up without the main loop (the
  // daemon stops); the record is the worker's again once closed.
  void stop() {
    platform::MutexLock lock(mutex);
    // The record's state is not touched, as this may run on another thread than the main loop; the
    // worker writes it after the close.
    status = kDownloadCancelled;
    complete = true;
  }
  void setBridge(UpdateBridge* running) {
    platform::MutexLock lock(mutex);
    bridge = running;
  }
  void close() {
    platform::MutexLock lock(mutex);
    // Every delegate call and report checks this flag under the mutex before it uses the pointers,
    // so they can be cleared together with it.
    open = false;
    bridge = nullptr;
    queue = nullptr;
  }

  bool accepting() const QX_REQUIRES(mutex) { return open && !complete; }
  void endCancelled() QX_REQUIRES(mutex) {
    status = kDownloadCancelled;
    record->state = frprotocol::kFRStateCancelled;
    complete = true;
  }

  WorkerContext& handOver;
  const platform::RunLoopRef main;
  // Written under the mutex but read without it by the waiting worker, as is the status, which is
  // why both are atomic.
  std::atomic<bool> complete{false};
  std::atomic<int> status{kDownloadNothingYet};
  platform::Mutex mutex;
  bool open QX_GUARDED_BY(mutex) = true;
  frprotocol::FRStatusRecord* record QX_PT_GUARDED_BY(mutex);
  // Borrowed from the worker, which owns the queue and destroys it only after close has cleared
  // this pointer.
  platform::SerialQueue* queue QX_GUARDED_BY(mutex);
  UpdateBridge* bridge QX_GUARDED_BY(mutex) = nullptr;
};

QMEQULDownloader::QMEQULDownloader(platform::Dictionary configuration, frprotocol::FRStatusRecord* status,
                                   WorkerContext& handOver, platform::RunLoopRef main)
    : configuration_(std::move(configuration)), status_(status), handOver_(handOver), main_(std::move(main)) {}

QMEQULDownloader::~QMEQULDownloader() = default;

// Without a download yet the answer is false. Afterwards the last download is kept, so its end and
// status can still be asked for.
bool QMEQULDownloader::updateComplete() const { return download_ && download_->complete; }
int QMEQULDownloader::updateStatus() const { return download_ ? download_->status.load() : kDownloadNothingYet; }

int QMEQULDownloader::startUpdateWithCancelState(bool* abort, bool /*isSecondary*/) {
  frprotocol::FRStatusRecord& record = *status_;
  record.state = frprotocol::kFRStatePreparingVendorDownload;
  auto& counters = record.information.download;
  counters.total = counters.files = counters.file = counters.current = 0;
  // Made directly on the worker thread: no bridge exists yet, so nobody else writes the record.
  const bool abortedFirst = handOver_.update(&record);
  if (abort) *abort = abortedFirst;
  // A cancel accepted before the download began: nothing is started.
  if (abortedFirst) {
    record.state = frprotocol::kFRStateCancelled;
    return kDownloadResultCancelled;
  }

  auto queue = std::make_unique<platform::SerialQueue>("com.quarix.qau.vendor-progress");
  download_ = std::make_shared<Download>(status_, handOver_, main_, queue.get());
  std::unique_ptr<UpdateBridge> bridge =
      bridgeMaker_ ? bridgeMaker_(configuration_, download_)
                   : std::make_unique<UpdaterWrapper>(configuration_, download_, libraryInterface(), main_);
  // Must come before the start. A report made earlier would find no bridge and could not cancel
  // the transfer.
  download_->setBridge(bridge.get());
  bridge->startDownloadWithoutAutoProxy();

  // The flag is polled once a second, so an end or a stop request may be noticed up to about a
  // second late.
  while (!download_->complete) {
    if (handOver_.stopRequested()) {
      bridge->cancel();
      download_->stop();
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  // Closing comes before draining, so that reports still queued return at once without a
  // hand-over.
  download_->close();
  // A report already handing over ends before the record is the worker's.
  queue->sync([] {});
  queue.reset();
  bridge.reset();

  switch (download_->status.load()) {
    case kDownloadFailed:
      return kDownloadResultFailed;
    case kDownloadCancelled:
      // Needed for the stop path, which leaves the record alone. After a cancel on the main loop
      // it writes the same value again.
      record.state = frprotocol::kFRStateCancelled;
      if (abort) *abort = true;
      return kDownloadResultCancelled;
    // Any phase counts as done once the download is complete. With metadata started and then
    // completion, the status is 1 and the result 0, as when there was nothing to fetch.
    default:
      return kDownloadResultDone;
  }
}

std::string QMEQULDownloader::stringFromResult(int result) {
  // Covers more codes than a download here returns, which are 0, 1 and 12. Numbers without an
  // entry, such as 15, get the default text.
  switch (result) {
    case 0: return "No error";
    case 1: return "Update cancelled";
    case 2: return "Failed to create session";
    case 3: return "Failed to set log level";
    case 4: return "Failed to set update source";
    case 5: return "Failed to set certificate";
    case 6: return "Failed to set local repository";
    case 7: return "Failed to set local name";
    case 8: return "Failed to set remote name";
    case 9: return "Failed to read remote metadata";
    case 10: return "Failed to find product";
    case 11: return "Failed to get remote version";
    case 12: return "Failed to download packages";
    case 13: return "Failed to add distribution";
    case 14: return "Failed to distribute";
    case 16: return "Update available";
    case 17: return "Up-to-date";
    case 19: return "Local repository is newer than remote update source";
    default: return "Undefined result code";
  }
}

}  // namespace refresh::vendor
