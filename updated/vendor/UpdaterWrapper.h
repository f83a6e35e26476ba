#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "updated/vendor/FlatInterface.h"
#include "updated/vendor/Updater.h"

// The bridge to the update library: one `Updater` run on a library thread of
// its own ("QUL thread"), its progress messages turned into delegate calls
// on the main loop (posted in order, never waited for), and a cancel request
// carried into the library's progress callback.
namespace refresh::vendor {

// Told on the main loop how the library job goes.
class UpdaterWrapperDelegate {
 public:
  virtual ~UpdaterWrapperDelegate() = default;
  virtual void updaterDidUpdateProgress(long amount) = 0;
  virtual void updaterDidCompleteDownload() = 0;
  virtual void updaterDidFailWithError(const std::string& error) = 0;
  virtual void updaterDidCancel() = 0;
  virtual void updaterDidStartDownload(long totalSize) = 0;
  virtual void updaterDidStartRetail() = 0;
  virtual void updaterDidStartDownloadMetaData() = 0;
};

// What the downloader needs of a bridge; tests give it a scripted one.
class UpdateBridge {
 public:
  virtual ~UpdateBridge() = default;
  virtual void startDownloadWithoutAutoProxy() = 0;
  // Any thread.
  virtual void cancel() = 0;
};

// Made and used on one thread (the worker's). The library job keeps what it
// needs alive by itself, so the wrapper may be destroyed while its job still
// winds down after a cancel; the delegate is then still told, on the main
// loop, and must drop what comes too late.
class UpdaterWrapper : public UpdateBridge {
 public:
  UpdaterWrapper(const platform::Dictionary& configuration, std::shared_ptr<UpdaterWrapperDelegate> delegate,
                 FlatInterface& library = libraryInterface(),
                 platform::RunLoopRef main = platform::RunLoop::main().ref());
  ~UpdaterWrapper() override;
  UpdaterWrapper(const UpdaterWrapper&) = delete;
  UpdaterWrapper& operator=(const UpdaterWrapper&) = delete;

  // Starts the library job unless one runs. A new job waits until the
  // process's previous library thread has ended, so two sessions never
  // share the library's process-wide tables.
  void startDownloadWithoutAutoProxy() override;
  // The same, after storing the system's proxy for the vendor's update host
  // under "proxy".
  void startDownload();
  void cancel() override;
  // Nothing while a job runs or when the listing fails.
  std::optional<std::string> getAllRemoteVersions();

  // The system's proxy for a URL as host and port under the HTTP keys,
  // nothing when none applies.
  static std::optional<platform::Dictionary> detectProxyForURL(const std::string& url);

  // Returns once the process's last library thread has ended and closed
  // its session (a cancelled job may still be winding down).
  static void waitForLibraryThread();

  // 0 idle, 1 a library job runs.
  int currentState() const;
  bool requireToCancel() const;
  bool hasReceivedDownloadMetaDataStart() const;
  bool hasReceivedDownloadStartWithTotalSize() const;
  bool hasReceivedRetailStart() const;
  // Only while no job runs.
  platform::Dictionary& configuration();
  Updater& updater();
  void setUpdater(std::unique_ptr<Updater> updater);

  struct Job;

 private:
  std::shared_ptr<Job> job_;
};

// The bridge's QU_ProgressCallback; `user` is the running job.
QU_Result downloadProgressCallbackForWrapper(void* session, void* user, const char* message, int value);

}  // namespace refresh::vendor
