#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/core/Mutex.h"
#include "platform/kext/KextPort.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "scanserver/cleancache/CleanCacheHash.h"
#include "scanserver/intercept/QMEExclusionsProtocol.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatus.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanprotocol/QMEServiceObject.h"
#include "scanserver/session/SessionCreator.h"

// One interception channel of the kernel extension with its own thread and
// its own scan session. The thread reads one held file operation at a time,
// lets the delegate (the conductor) decide without scanning where it can,
// otherwise scans the file with the channel's session (the daemon's sessions
// scan on this very thread, see SessionCreator), and answers allow or
// deny. Requests are read and decided from the start: only a file to scan
// waits for the session to be up. Every request it reads gets exactly one answer, from this thread;
// on-access protection never denies because of its own failure.
//
// Threads: the channel thread runs the requests and calls the delegate; the
// owner creates, starts and stops the object, and `serviceUp`, `serviceDown`,
// the setters and `configure` come from the main queue (`mainLoop`); the
// accessors and `description` may be read from any thread. Destroying the
// object stops its thread and closes the channel.
class QMEFileIntercept : public QMEXPCServiceProxyDelegate,
                         public std::enable_shared_from_this<QMEFileIntercept> {
 public:
  // Logs its creation and asks `creator` for the channel's session, which
  // is announced by `serviceUp` once it is up.
  static std::shared_ptr<QMEFileIntercept> initWithFileDescriptor(
      std::unique_ptr<platform::kext::Channel> channel, std::weak_ptr<QMEExclusionsProtocol> exclusions,
      QMEScanSessionCreator& creator,
      std::shared_ptr<QMEOnAccessStatus> status = QMEOnAccessStatus::sharedStatus(),
      platform::RunLoop& mainLoop = platform::RunLoop::main());

  struct Token {
   private:
    friend class QMEFileIntercept;
    Token() = default;
  };
  QMEFileIntercept(Token, std::unique_ptr<platform::kext::Channel> channel,
                   std::weak_ptr<QMEExclusionsProtocol> exclusions, std::shared_ptr<QMEOnAccessStatus> status,
                   platform::RunLoop& mainLoop);
  ~QMEFileIntercept() override;
  QMEFileIntercept(const QMEFileIntercept&) = delete;
  QMEFileIntercept& operator=(const QMEFileIntercept&) = delete;

  // Starts the thread: false when one runs already, when the channel is no
  // longer valid or when no thread can be made.
  bool start() QX_EXCLUDES(shared_->mutex);
  // Ends the thread, when one runs, and waits for it.
  void stop() QX_EXCLUDES(shared_->mutex);

  // For the channel's own session (other services are ignored).
  void serviceUp(const std::shared_ptr<QMEServiceObject>& session) override QX_EXCLUDES(shared_->mutex);
  void serviceDown(const std::shared_ptr<QMEServiceObject>& session) override QX_EXCLUDES(shared_->mutex);

  // A change of any of the four settings sends the session the settings
  // again, 100 ms later on the main queue.
  void setArchive(bool value) QX_EXCLUDES(shared_->mutex);
  void setPua(bool value) QX_EXCLUDES(shared_->mutex);
  void setNetwork(bool value) QX_EXCLUDES(shared_->mutex);
  void setLiveprotection(bool value) QX_EXCLUDES(shared_->mutex);
  // Sends the session the settings when they changed since it was last sent.
  void configure() QX_EXCLUDES(shared_->mutex);
  void setCleanConfig(platform::Value config) QX_EXCLUDES(shared_->mutex);
  void setScanConfig(platform::Value config) QX_EXCLUDES(shared_->mutex);

  // Processes whose opens the kernel extension stops holding (any thread).
  void whitelist(pid_t pid);
  void unwhitelist(pid_t pid);
  // The answers to the request being handled (the channel thread only).
  void allowCurrentFile();
  void blockCurrentFile();

  // "-" idle, "w" waiting for a request, "s(<path>)" scanning.
  std::string description() const QX_EXCLUDES(shared_->mutex);

  bool archive() const QX_EXCLUDES(shared_->mutex);
  bool pua() const QX_EXCLUDES(shared_->mutex);
  bool network() const { return network_.load(); }
  bool liveprotection() const QX_EXCLUDES(shared_->mutex);
  bool reconfigure() const QX_EXCLUDES(shared_->mutex);
  platform::Value cleanConfig() const QX_EXCLUDES(shared_->mutex);
  platform::Value scanConfig() const QX_EXCLUDES(shared_->mutex);
  int fd() const { return fd_; }
  bool shutdown() const QX_EXCLUDES(shared_->mutex);
  bool scanServiceAvailable() const QX_EXCLUDES(shared_->mutex);
  std::shared_ptr<QMEScanSessionProtocol> scanSession() const QX_EXCLUDES(shared_->mutex);
  std::weak_ptr<QMEExclusionsProtocol> exclusions() const { return exclusions_; }
  // 0 idle, 1 waiting for a request, 2 scanning.
  std::int64_t state() const { return state_.load(); }
  bool isRunning() const QX_EXCLUDES(shared_->mutex);

  // The configuration sent to the session.
  static constexpr double kScanTimeout = 600.0;
  // How long after a change of settings they are sent.
  static constexpr std::chrono::milliseconds kReconfigureDelay{100};
  // How often a request waiting for the session is decided again.
  static constexpr std::chrono::milliseconds kSessionRecheck{500};

 private:
  enum class Work { None, Scan, ChannelGone };
  enum class SessionWait { Up, PassesUnscanned, Shutdown };

  void threadStart() QX_EXCLUDES(shared_->mutex);
  Work waitForWork();
  // Scans the held file of `scanInfo_` and answers it; false when the
  // thread is to end.
  bool scanAndAnswer() QX_EXCLUDES(shared_->mutex);
  // Until the channel's session is up (or the thread is to end); asks the
  // delegate again every `kSessionRecheck` whether the request may pass
  // unscanned after all.
  SessionWait waitForSession() QX_EXCLUDES(shared_->mutex);
  // Tells the status service whether this channel protects (once per change).
  void reportStatus(bool enabled);
  void terminateThread() QX_EXCLUDES(shared_->mutex);
  // The request being handled failed with an exception: logged, and allowed
  // unless it was answered already.
  void handleFailure(const char* what);
  // Sends the settings 100 ms from now, on the main queue.
  void scheduleConfigure();
  bool isOwnSession(const std::shared_ptr<QMEServiceObject>& service) const QX_REQUIRES(shared_->mutex);
  // Sets one of the session's settings (a field guarded by the lock).
  void changeSetting(bool QMEFileIntercept::*field, bool value) QX_EXCLUDES(shared_->mutex);
  void deny();

  const std::unique_ptr<platform::kext::Channel> channel_;
  const int fd_;
  const std::weak_ptr<QMEExclusionsProtocol> exclusions_;
  const std::shared_ptr<QMEOnAccessStatus> status_;
  platform::RunLoop& mainLoop_;
  // The FUSE file system whose network files are scanned like local ones
  // (install setting "onaccess"/"ScannedNetworkFuseFileSystem"; none when empty).
  const std::string scannedFuse_;
  std::atomic<bool> network_{false};
  std::atomic<std::int64_t> state_{0};

  // The channel thread's own: the request being handled.
  platform::kext::scaninfo_s scanInfo_{};
  cleancache_hash cachehash_{};
  bool answerOwed_ = false;  // a request was read and not yet answered
  bool reportedEnabled_ = false;  // what the status service was last told

  // What the channel thread waits on, shared with the replies of its
  // session, which may come after the object is gone and never keep it.
  struct Shared {
    platform::Mutex mutex;
    platform::CondVar changed;
    bool shutdown QX_GUARDED_BY(mutex) = false;
    bool scanServiceAvailable QX_GUARDED_BY(mutex) = false;
    // The reply slot of the current scan: each scan has its number, so a
    // late reply to an earlier one is never taken for the current one's.
    std::uint64_t request QX_GUARDED_BY(mutex) = 0;
    std::optional<platform::Dictionary> reply QX_GUARDED_BY(mutex);
    void storeReply(std::uint64_t forRequest, platform::Dictionary record) QX_EXCLUDES(mutex);
  };
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  bool archive_ QX_GUARDED_BY(shared_->mutex) = false;
  bool pua_ QX_GUARDED_BY(shared_->mutex) = false;
  bool liveprotection_ QX_GUARDED_BY(shared_->mutex) = false;
  bool reconfigure_ QX_GUARDED_BY(shared_->mutex) = false;
  platform::Value cleanConfig_ QX_GUARDED_BY(shared_->mutex);
  platform::Value scanConfig_ QX_GUARDED_BY(shared_->mutex);
  std::shared_ptr<QMEScanSessionProtocol> scanSession_ QX_GUARDED_BY(shared_->mutex);
  std::thread thread_ QX_GUARDED_BY(shared_->mutex);
  bool running_ QX_GUARDED_BY(shared_->mutex) = false;
  bool channelGone_ QX_GUARDED_BY(shared_->mutex) = false;
  std::string currentPath_ QX_GUARDED_BY(shared_->mutex);
};
