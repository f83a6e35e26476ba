#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "updated/daemon/UpdateCycle.h"
#include "updated/protocol/FRSocketMessage.h"
#include "updated/vendor/UpdaterWrapper.h"

// One vendor download for the update cycle, on the worker thread: runs the
// bridge, keeps the worker's status record current from the bridge's
// delegate calls (on the main loop, the record's one writer while the
// download runs), reports progress through the worker's hand-over from one
// serial queue, and answers how the download ended.
namespace refresh::vendor {

// updateStatus
enum DownloadStatus : int {
  kDownloadNothingYet = 0,
  kDownloadMetaDataStarted = 1,
  kDownloadPackagesStarted = 2,
  kDownloadDistributionStarted = 3,
  kDownloadCancelled = 4,
  kDownloadFailed = 5,
};

// Results of startUpdateWithCancelState.
inline constexpr int kDownloadResultDone = 0;
inline constexpr int kDownloadResultCancelled = 1;
inline constexpr int kDownloadResultFailed = 12;

class QMEQULDownloader {
 public:
  // Makes the bridge of a download (tests give a scripted one).
  using BridgeMaker = std::function<std::unique_ptr<UpdateBridge>(const platform::Dictionary& configuration,
                                                                  std::shared_ptr<UpdaterWrapperDelegate> delegate)>;

  // The record is the worker's; it is written only while
  // startUpdateWithCancelState runs.
  QMEQULDownloader(platform::Dictionary configuration, frprotocol::FRStatusRecord* status, WorkerContext& handOver,
                   platform::RunLoopRef main = platform::RunLoop::main().ref());
  ~QMEQULDownloader();
  QMEQULDownloader(const QMEQULDownloader&) = delete;
  QMEQULDownloader& operator=(const QMEQULDownloader&) = delete;

  // Runs one download on the calling (worker) thread: 0 done, 1 cancelled
  // (the abort byte set, the record's state 12), 12 failed. Calls and
  // reports the bridge makes after it returned never reach the record.
  // The secondary flag goes with the first report; the hand-over has no
  // use for it.
  int startUpdateWithCancelState(bool* abort, bool isSecondary);

  static std::string stringFromResult(int result);

  void setBridgeMaker(BridgeMaker maker) { bridgeMaker_ = std::move(maker); }
  const platform::Dictionary& configuration() const { return configuration_; }
  bool updateComplete() const;
  int updateStatus() const;

  struct Download;

 private:
  platform::Dictionary configuration_;
  frprotocol::FRStatusRecord* status_;
  WorkerContext& handOver_;
  platform::RunLoopRef main_;
  BridgeMaker bridgeMaker_;
  std::shared_ptr<Download> download_;
};

}  // namespace refresh::vendor
