#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/vvf/QuarixVVF.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "scanserver/cleanclient/QMECleanTask.h"
#include "scanserver/cleanclient/QMECleanTaskDelegate.h"
#include "scanserver/cleanclient/QMEScanClient.h"

// The clean client's user, told when it has run out of work.
class QMECleanClientDelegate {
 public:
  virtual ~QMECleanClientDelegate() = default;
  // A processing pass found nothing left to do (on the processing queue; may
  // come more than once).
  virtual void cleanerIsDone() = 0;
  // A result said the threat data are out of date (on the caller's thread,
  // before `add` returns). Optional.
  virtual void virusDataIsOutdated() {}
};

// Turns scan results into clean-up work and runs it one task at a time in the
// background: report only, clean (with a move or delete to follow when
// cleaning fails), move or delete, as the result and the clean configuration
// say. Cleaning, moving and deleting are done by the outside clean daemon;
// files are rescanned through the program's scan client.
//
// Any thread may call every member. Replies come on the processing queue
// "com.quarix.cleanclient.queue" (or at once, on the caller's thread, for a
// result nothing is done about). Drop the last reference elsewhere than on
// that queue or in a reply.
class QMECleanClient : public QMECleanTaskDelegate, public std::enable_shared_from_this<QMECleanClient> {
 public:
  // What the clean client makes for itself; tests give their own.
  struct Makers {
    // The scan client of the rescans; by default the program's registered one.
    cleanclient::QMEScanClientFactory scanClient;
    // The clean daemon's proxy, made with the first threat.
    std::function<std::unique_ptr<QMECleanProxy>()> cleanProxy;
  };

  // `initWithDelegate:config:scanConfig:` (the delegate may be empty).
  static std::shared_ptr<QMECleanClient> create(std::weak_ptr<QMECleanClientDelegate> delegate,
                                                platform::Dictionary config, platform::Dictionary scanConfig,
                                                Makers makers = {});
  struct Token {
   private:
    friend class QMECleanClient;
    Token() = default;
  };
  QMECleanClient(Token, std::weak_ptr<QMECleanClientDelegate> delegate, platform::Dictionary config,
                 platform::Dictionary scanConfig, Makers makers);
  ~QMECleanClient() override;

  // Replaces the clean configuration: results added afterwards use it; queued
  // tasks read the move folder and rescan configuration when they run.
  void configure(platform::Dictionary config) QX_EXCLUDES(configMutex_);
  // Replaces the rescan configuration and passes it to the scan client once
  // there is one.
  void configureScan(platform::Dictionary scanConfig) QX_EXCLUDES(scanClientMutex_, configMutex_);
  platform::Dictionary configuration() const override QX_EXCLUDES(configMutex_);
  // The user whose file-system rights later moves and deletes run with (the
  // owner of a user's scan); nothing: the clean daemon's own.
  void setFileOwner(std::optional<CleanDOwner> owner) QX_EXCLUDES(configMutex_);
  std::optional<CleanDOwner> fileOwner() const override QX_EXCLUDES(configMutex_);
  platform::Dictionary scanConfiguration() const override QX_EXCLUDES(configMutex_);

  // `add:forPath:reply:`: chooses the task for the result and queues it, or
  // replies at once with three nothings (clean results, codes outside 0 to 5,
  // out-of-date threat data). Never waits for clean-up.
  void add(const platform::Dictionary& result, const std::string& path, QMECleanReply reply)
      QX_EXCLUDES(tasksMutex_, configMutex_, proxyMutex_);
  // Whether a task is queued or running.
  bool active() const QX_EXCLUDES(tasksMutex_);
  // Whether clean-up follows a threat (any action but report only).
  bool willClean() const QX_EXCLUDES(configMutex_);

  std::string moveDestination() const override QX_EXCLUDES(configMutex_);
  std::optional<platform::Dictionary> scan(const std::string& path) override QX_EXCLUDES(scanClientMutex_);
  const foundation::QuarixVVF& vvfScanner() const override { return vvfScanner_; }

 private:
  std::unique_ptr<QMECleanTask> makeTask(const platform::Dictionary& result, const std::string& path,
                                         QMECleanReply reply) QX_EXCLUDES(configMutex_, proxyMutex_);
  void schedulePass();
  void processPass() QX_EXCLUDES(tasksMutex_, proxyMutex_);

  std::weak_ptr<QMECleanClientDelegate> delegate_;
  Makers makers_;
  const foundation::QuarixVVF vvfScanner_;

  mutable platform::Mutex configMutex_;
  platform::Dictionary config_ QX_GUARDED_BY(configMutex_);
  platform::Dictionary scanConfig_ QX_GUARDED_BY(configMutex_);
  std::optional<CleanDOwner> fileOwner_ QX_GUARDED_BY(configMutex_);

  platform::Mutex proxyMutex_;
  std::shared_ptr<QMECleanProxy> cleanProxy_ QX_GUARDED_BY(proxyMutex_);

  platform::Mutex scanClientMutex_ QX_ACQUIRED_BEFORE(configMutex_);
  std::shared_ptr<cleanclient::QMEScanClient> scanClient_ QX_GUARDED_BY(scanClientMutex_);

  // The task list (first in, first out) and the count of tasks taken off it
  // whose work and reply have not finished.
  mutable platform::Mutex tasksMutex_;
  std::deque<std::unique_ptr<QMECleanTask>> tasks_ QX_GUARDED_BY(tasksMutex_);
  int cleaning_ QX_GUARDED_BY(tasksMutex_) = 0;

  std::unique_ptr<platform::SerialQueue> processQueue_;
};
