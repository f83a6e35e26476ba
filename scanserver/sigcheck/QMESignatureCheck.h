#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/kext/ScanInfo.h"
#include "platform/runloop/Executor.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ProcessStartTimes.h"
#include "platform/value/Value.h"
#include "support/codesign/QMESigningValidator.h"

// Told when the exemption of a process must end.
class QMESignatureCheckDelegate {
 public:
  virtual ~QMESignatureCheckDelegate() = default;
  // A process the check knew has ended, or was found gone (on the main loop,
  // or on the thread that found it gone).
  virtual void processStop(std::int32_t pid) = 0;
  // A process's verdict left "trusted": it executed another program (on the
  // thread that changed the verdict).
  virtual void processUntrusted(std::int32_t pid) = 0;
};

// Which processes on-access protection trusts: those whose executable
// carries the maker's signature, and Time Machine's processes ("backupd",
// "mtmd") with the platform vendor's signature when they run as root.
//
// Verdicts per executable file, by the identity of its version (the clean
// cache's 32-byte digest): 0 not trusted or still being checked, 1 signed by
// the maker, 3 a Time Machine executable signed by the vendor. Verdicts per
// process: 0 not trusted, 1 trusted, 2 pending: a root Time Machine process
// whose vendor check still runs, or a process whose maker check runs on an
// executable with a signature beside it (`verdictWhileChecking`). A process
// is named by its pid and its start time, so a later process given the same
// pid never inherits a verdict; its end is watched (a pidfd on the main loop)
// and its entries go when it ends, or as soon as it is found gone. An
// execution replaces the process's verdict. The start time stays the same
// across an execution, so every entry also names the program it stands for
// (`image`, new at each store by an execution): a check's answer is applied
// only to the image it was started for, and a late answer about the program
// run before is dropped.
//
// Threads: `checkSignature` and `isExcluded` come from the channel threads,
// the checks run on the background queue, process ends arrive on the main
// loop; every member may be called from any thread. Lock order: the file
// verdicts' lock (the monitor) before the process verdicts' lock; neither is
// held while the delegate is told or a watch is cancelled.
class QMESignatureCheck : public std::enable_shared_from_this<QMESignatureCheck> {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  struct Options {
    // Where process ends are watched (the daemon's main loop).
    platform::RunLoop* mainLoop = nullptr;
    // Where signature checks run (the background-priority global queue).
    platform::Executor* background = nullptr;
    // The client of the executable-information service (a new one by default).
    std::shared_ptr<foundation::QMEXPCClientHelper> execInfoHelper;
  };

  // `initWithDelegate:`: empty tables, the vendor validator, then
  // `scanExistingProcesses`.
  static std::shared_ptr<QMESignatureCheck> initWithDelegate(
      std::weak_ptr<QMESignatureCheckDelegate> delegate, Options options);
  static std::shared_ptr<QMESignatureCheck> initWithDelegate(
      std::weak_ptr<QMESignatureCheckDelegate> delegate) {
    return initWithDelegate(std::move(delegate), Options());
  }
  struct Token {
   private:
    friend class QMESignatureCheck;
    Token() = default;
  };
  QMESignatureCheck(Token, std::weak_ptr<QMESignatureCheckDelegate> delegate, Options options);
  ~QMESignatureCheck();
  QMESignatureCheck(const QMESignatureCheck&) = delete;
  QMESignatureCheck& operator=(const QMESignatureCheck&) = delete;

  // The execution of the record's file: sets the process's verdict from the
  // file's, or starts a check of the file in the background.
  void checkSignature(const platform::kext::scaninfo_s& record, std::span<const std::uint8_t, 32> hash)
      QX_EXCLUDES(monitor_, mutex_);
  // Whether the requesting process is trusted. Checks an unknown process in
  // the background; holds a process with a pending verdict up to 1.0 s for
  // it (after that, NO until the verdict comes).
  bool isExcluded(const platform::kext::scaninfo_s& record) QX_EXCLUDES(mutex_);

  // The process verdict table. Each names the process by pid and start time;
  // an entry of an earlier process with that pid is replaced as gone.
  // `cachePid`: stores only when the process has no entry; the previous
  // verdict either way. `forcePid`: stores whatever was there, as for a new
  // image. `updatePid`: stores only over the entry of that image, and wakes
  // waiters in any case.
  std::optional<int> cachePid(pid_t pid, std::uint64_t start, int value, const std::string& name)
      QX_EXCLUDES(mutex_);
  void forcePid(pid_t pid, std::uint64_t start, int value, const std::string& name) QX_EXCLUDES(mutex_);
  std::optional<int> updatePid(pid_t pid, std::uint64_t start, std::uint64_t image, int value,
                               const std::string& name) QX_EXCLUDES(mutex_);
  // Forgets the process (any with that pid when `start` is empty) and tells
  // the delegate, when it was known.
  void forgetProcess(pid_t pid, std::optional<std::uint64_t> start = std::nullopt) QX_EXCLUDES(mutex_);
  // Watches the process for its end; a process already gone is forgotten.
  void monitorPid(pid_t pid, std::uint64_t start) QX_EXCLUDES(watchMutex_, mutex_);

  // What the check of an executed file found.
  enum class FileCheck { valid, invalid, replaced };
  // The checks, run in the background; the reply comes there. An executed
  // file is checked as the version the execution ran (its identity), read
  // from one descriptor; a file no longer that version at its path, or
  // changed during the check, is `replaced`.
  void checkQuarixSignature(const platform::kext::scaninfo_s& record, const Digest& identity,
                            std::function<void(FileCheck)> reply);
  void checkAppleSignature(const platform::kext::scaninfo_s& record, const Digest& identity,
                           std::function<void(FileCheck)> reply);
  void checkQuarixSignatureForPid(pid_t pid, std::function<void(bool)> reply);
  // Asks the executable-information service for the Time Machine processes
  // running already (again on every connection) and checks root's.
  void scanExistingProcesses();

  // True when the last path component is "backupd" or "mtmd".
  static bool isAppleRootExcludedProcess(std::string_view pathOrName);

  // What the tables hold (for tests and diagnostics).
  std::optional<int> fileVerdict(std::span<const std::uint8_t, 32> hash) QX_EXCLUDES(monitor_);
  std::optional<int> processVerdict(pid_t pid) QX_EXCLUDES(mutex_);
  std::optional<std::string> processName(pid_t pid) QX_EXCLUDES(mutex_);
  bool isWatching(pid_t pid) QX_EXCLUDES(watchMutex_);

  // How long a request waits for a pending verdict.
  static constexpr std::chrono::milliseconds kPendingWait{1000};

 private:
  struct Process {
    int verdict = 0;
    std::string name;
    std::uint64_t start = 0;
    std::uint64_t image = 0;  // the program it stands for; never reused
  };
  // What a change of the table asks for once the locks are released.
  struct Change {
    bool created = false;       // a new entry: watch the process
    bool leftTrust = false;     // the verdict was 1 and is no longer
    bool replacedGone = false;  // an earlier process's entry was replaced
    std::uint64_t image = 0;    // the image of the entry stored
  };
  struct Cached {
    std::optional<int> previous;
    std::uint64_t image = 0;  // the image of the entry, stored or found
  };
  struct ProcessWatch {
    std::uint64_t start = 0;
    platform::Watch watch;
  };

  // The entry of this process; an entry of an earlier process with the pid is
  // removed (noted in `change`).
  Process* entryLocked(pid_t pid, std::uint64_t start, Change& change) QX_REQUIRES(mutex_);
  Change storeLocked(pid_t pid, std::uint64_t start, int value, const std::string& name, bool replace)
      QX_REQUIRES(mutex_);
  void apply(pid_t pid, std::uint64_t start, const Change& change);
  Cached cacheEntry(pid_t pid, std::uint64_t start, int value, const std::string& name) QX_EXCLUDES(mutex_);
  // The requesting process no longer exists: forget it at once.
  void processGone(pid_t pid, std::optional<std::uint64_t> start = std::nullopt)
      QX_EXCLUDES(watchMutex_, mutex_);
  void exitCallback(pid_t pid, std::uint64_t start) QX_EXCLUDES(watchMutex_, mutex_);
  void storeFileVerdict(const Digest& key, int value) QX_EXCLUDES(monitor_);
  // The file checked was not the one executed: no verdict for its identity
  // (a later execution checks it afresh), and none for the process.
  void dropReplacedFile(const Digest& key, pid_t pid, std::uint64_t start, std::uint64_t image,
                        const std::string& name, const std::string& path, const std::string& comm)
      QX_EXCLUDES(monitor_, mutex_);
  void checkExecutedFile(const platform::kext::scaninfo_s& record, const Digest& identity,
                         const support::QMESigningValidator* validator, std::function<void(FileCheck)> reply);
  void execInfoConnected(const platform::xpc::RemoteObjectProxy& proxy);
  void runInBackground(std::function<void(QMESignatureCheck&)> work);

  const std::weak_ptr<QMESignatureCheckDelegate> delegate_;
  platform::RunLoop& mainLoop_;
  platform::Executor& background_;
  const std::shared_ptr<foundation::QMEXPCClientHelper> execInfo_;
  const std::unique_ptr<support::QMESigningValidator> appleValidator_;

  // The object's monitor: the file verdicts.
  platform::Mutex monitor_ QX_ACQUIRED_BEFORE(mutex_);
  std::map<Digest, int> signatureCache_ QX_GUARDED_BY(monitor_);

  // The condition's lock: the process verdicts and names.
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::map<pid_t, Process> pidmap_ QX_GUARDED_BY(mutex_);
  std::uint64_t lastImage_ QX_GUARDED_BY(mutex_) = 0;

  platform::Mutex watchMutex_;
  std::map<pid_t, ProcessWatch> watches_ QX_GUARDED_BY(watchMutex_);

  // The start times of the processes whose opens are held, asked for on every open.
  platform::ProcessStartTimes startTimes_;
};
