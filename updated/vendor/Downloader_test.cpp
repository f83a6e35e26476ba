// The downloader against a scripted bridge: delegate calls played on the
// main loop, the worker's hand-over recorded.

#include <gtest/gtest.h>

#include <thread>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "testing/logcapture/LogCapture.h"
#include "updated/vendor/QMEQULDownloader.h"
#include "updated/vendor/VendorTestSupport.h"

namespace {

using namespace refresh::vendor;
namespace fp = frprotocol;
using vendortest::HandOver;

using Step = std::function<void(UpdaterWrapperDelegate&)>;

// Plays its steps on the loop once started; a cancel is remembered.
class ScriptedBridge : public UpdateBridge {
 public:
  ScriptedBridge(platform::RunLoopRef loop, std::shared_ptr<UpdaterWrapperDelegate> delegate, std::vector<Step> steps,
                 std::atomic<int>& cancels)
      : loop_(std::move(loop)), delegate_(std::move(delegate)), steps_(std::move(steps)), cancels_(cancels) {}
  void startDownloadWithoutAutoProxy() override {
    // Every step is posted at once, and each holds the delegate and its own copy of the step, so
    // steps still queued can run after the bridge is gone.
    for (const Step& step : steps_) loop_.post([delegate = delegate_, step] { step(*delegate); });
  }
  // Only counts. The steps already posted still run, which is how the tests get calls that arrive
  // after a cancel.
  void cancel() override { ++cancels_; }

 private:
  platform::RunLoopRef loop_;
  std::shared_ptr<UpdaterWrapperDelegate> delegate_;
  std::vector<Step> steps_;
  // A reference to the fixture's counter, because the downloader destroys the bridge before the
  // test reads the count.
  std::atomic<int>& cancels_;
};

// These makers each wrap one delegate call. Amounts and texts are captured by value, since a step
// runs long after its maker returned.
Step metadata() { return [](UpdaterWrapperDelegate& d) { d.updaterDidStartDownloadMetaData(); }; }
Step download(long total) { return [total](UpdaterWrapperDelegate& d) { d.updaterDidStartDownload(total); }; }
Step progress(long amount) { return [amount](UpdaterWrapperDelegate& d) { d.updaterDidUpdateProgress(amount); }; }
Step retail() { return [](UpdaterWrapperDelegate& d) { d.updaterDidStartRetail(); }; }
Step complete() { return [](UpdaterWrapperDelegate& d) { d.updaterDidCompleteDownload(); }; }
Step cancelled() { return [](UpdaterWrapperDelegate& d) { d.updaterDidCancel(); }; }
Step failed(std::string text) {
  return [text](UpdaterWrapperDelegate& d) { d.updaterDidFailWithError(text); };
}

// Runs the downloader as the daemon would, with the wait on a worker thread and the delegate calls
// on the loop of the test thread. The record and the hand-over live here, so they outlast each
// downloader and can be inspected, or called upon late, after it.
class DownloaderTest : public ::testing::Test {
 protected:
  struct Outcome {
    // A value the downloader does not return, so a run that never finished cannot look like
    // success.
    int result = -1;
    bool abort = false;
  };

  // One download on a worker thread while this thread runs the main loop.
  Outcome run(std::vector<Step> steps) {
    QMEQULDownloader downloader(platform::Dictionary{}, &record_, handOver_, loop_.ref());
    downloader.setBridgeMaker([&](const platform::Dictionary&, std::shared_ptr<UpdaterWrapperDelegate> delegate) {
      ++bridges_;
      // Kept so that a test can go on calling the delegate once the downloader and its bridge have
      // been destroyed.
      delegate_ = delegate;
      return std::make_unique<ScriptedBridge>(loop_.ref(), delegate, steps, cancels_);
    });
    Outcome outcome;
    std::atomic<bool> done{false};
    // The wait blocks its thread until the download ends, while the delegate calls need a running
    // loop. On one thread the two would wait for each other.
    std::thread worker([&] {
      outcome.result = downloader.startUpdateWithCancelState(&outcome.abort, false);
      done = true;
      loop_.post([] {});  // wakes the loop to see it
    });
    EXPECT_TRUE(loop_.runFor(std::chrono::seconds(60), [&] { return done.load(); }));
    // The outcome is plain data written by the worker; joining first makes it safe to read here.
    worker.join();
    return outcome;
  }

  logcapture::SystemLog log_;
  platform::RunLoop loop_;
  HandOver handOver_;
  fp::FRStatusRecord record_{};
  std::atomic<int> bridges_{0};
  std::atomic<int> cancels_{0};
  std::shared_ptr<UpdaterWrapperDelegate> delegate_;
};

TEST_F(DownloaderTest, ProgressFillsTheCountersOfTheRecord) {
  // The amounts add up to 100 + 200 + 300 = 600, and each progress call raises both file counters
  // by one, giving 3.
  const Outcome outcome = run({metadata(), download(5000), progress(100), progress(200), progress(300), complete()});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_FALSE(outcome.abort);
  EXPECT_EQ(record_.state, fp::kFRStateVendorDownloading);
  EXPECT_EQ(record_.information.download.total, 5000u);
  EXPECT_EQ(record_.information.download.current, 600u);
  EXPECT_EQ(record_.information.download.files, 3u);
  EXPECT_EQ(record_.information.download.file, 3u);
  // State 19 is the report made before the bridge starts, and each of the three progress calls
  // adds one with state 16. Completion makes no report of its own.
  EXPECT_EQ(handOver_.states(), (std::vector<int>{19, 16, 16, 16}));
  const auto records = handOver_.records();
  EXPECT_EQ(records.back().information.download.current, 600u);
  EXPECT_FALSE(handOver_.overlapped());
}

TEST_F(DownloaderTest, ProgressDuringTheDistributionLeavesTheCounters) {
  // The 50 arrives after the distribution has started, so it still brings a report, the second 16,
  // but the counters stay at 100 and 1.
  const Outcome outcome = run({metadata(), download(5000), progress(100), retail(), progress(50), complete()});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(handOver_.states(), (std::vector<int>{19, 16, 16}));
  EXPECT_EQ(record_.state, fp::kFRStateVendorDownloading);
  EXPECT_EQ(record_.information.download.current, 100u);
  EXPECT_EQ(record_.information.download.files, 1u);
}

TEST_F(DownloaderTest, AbortAnsweredToAProgressReportCancelsAndLateCallsAreDropped) {
  // Only progress reports carry state 16, so the first report passes and the bridge is started
  // before the abort is answered.
  handOver_.abortWhen = [](const fp::FRStatusRecord& record, size_t) { return record.state == 16; };
  // The library goes on until its next progress callback: what it still
  // reports must not turn the cancelled record back.
  const Outcome outcome = run({metadata(), download(5000), progress(100), progress(200)});
  EXPECT_EQ(outcome.result, 1);
  EXPECT_TRUE(outcome.abort);
  // Both progress reports may be answered with an abort before the cancel takes hold on the loop,
  // so more than one bridge cancel is allowed.
  EXPECT_GE(cancels_.load(), 1);
  EXPECT_EQ(record_.state, fp::kFRStateCancelled);
  const size_t reports = handOver_.records().size();
  ASSERT_TRUE(delegate_);
  // The download is closed by now, so both calls must return before they touch the record, the
  // queue or the log.
  delegate_->updaterDidUpdateProgress(999);
  delegate_->updaterDidFailWithError("late");
  loop_.runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(record_.state, fp::kFRStateCancelled);
  // 1299 would be 100 + 200 + 999, the sum with the late amount added.
  EXPECT_NE(record_.information.download.current, 1299u);
  EXPECT_EQ(handOver_.records().size(), reports);
  EXPECT_EQ(log_.count("Download failed with error. (late)"), 0u);
}

TEST_F(DownloaderTest, HowTheBridgeEndsGivesTheResult) {
  struct Row {
    const char* name;
    std::vector<Step> steps;
    int result;
    bool abort;
    int state;
  };
  // The last column is the state left in the record. A failure or a plain completion does not
  // write it, so 19 from the first report stays, while a cancel writes 12. The 12 in the result
  // column is the failure code, a different scale.
  const Row rows[] = {
      {"the bridge reports a cancel", {metadata(), download(10), progress(5), cancelled()}, 1, true, 12},
      {"the bridge fails", {metadata(), failed("Failed to get session.\n")}, 12, false, 19},
      {"the bridge completes without progress", {metadata(), complete()}, 0, false, 19},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one fixture, so the record is cleared to keep a row from passing on the state
    // of the one before.
    record_ = {};
    const Outcome outcome = run(row.steps);
    EXPECT_EQ(outcome.result, row.result);
    EXPECT_EQ(outcome.abort, row.abort);
    EXPECT_EQ(record_.state, row.state);
  }
  EXPECT_EQ(log_.count("Download failed with error. (Failed to get session.\n)"), 1u);
}

TEST_F(DownloaderTest, AbortAnsweredToTheFirstReportStartsNoBridge) {
  // Answers the very first report, which is made before the bridge maker is called; that is why
  // the bridge count must be 0.
  handOver_.abortWhen = [](const fp::FRStatusRecord&, size_t number) { return number == 1; };
  const Outcome outcome = run({metadata(), complete()});
  EXPECT_EQ(outcome.result, 1);
  EXPECT_TRUE(outcome.abort);
  EXPECT_EQ(bridges_.load(), 0);
  EXPECT_EQ(record_.state, fp::kFRStateCancelled);
  EXPECT_EQ(handOver_.states(), std::vector<int>{19});
}

TEST_F(DownloaderTest, AStoppingDaemonEndsTheWaitAsACancel) {
  // The bridge never ends; the daemon stops once the download has begun.
  const Outcome outcome = run({metadata(), [this](UpdaterWrapperDelegate&) { handOver_.stopping = true; }});
  EXPECT_EQ(outcome.result, 1);
  EXPECT_TRUE(outcome.abort);
  EXPECT_EQ(cancels_.load(), 1);
  EXPECT_EQ(record_.state, fp::kFRStateCancelled);
}

TEST(DownloaderTexts, ResultTexts) {
  EXPECT_EQ(QMEQULDownloader::stringFromResult(0), "No error");
  EXPECT_EQ(QMEQULDownloader::stringFromResult(14), "Failed to distribute");
  // 15 and 18 are gaps in the table, on either side of 16 and 17, and must fall to the default
  // text.
  EXPECT_EQ(QMEQULDownloader::stringFromResult(15), "Undefined result code");
  EXPECT_EQ(QMEQULDownloader::stringFromResult(18), "Undefined result code");
  EXPECT_EQ(QMEQULDownloader::stringFromResult(19), "Local repository is newer than remote update source");
}

}  // namespace
