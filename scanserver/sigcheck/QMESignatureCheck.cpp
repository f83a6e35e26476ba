/*
 * Keeps one verdict per process and one per file identity, and tells from them whose scan requests
 * are excluded. An execution settles its process from the file verdicts or starts a background
 * check; a request reads the process verdict, starts a check by pid if there is none, and waits
 * while it is 2. Answers return through updatePid, which accepts them for the same start time and
 * image number only. monitor_ guards the file verdicts and is taken before mutex_, which guards
 * the process entries; watchMutex_ guards the exit watches. The delegate is called with none of
 * them held.
 */
#include "scanserver/sigcheck/QMESignatureCheck.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/UniqueFd.h"
#include "platform/runloop/BackgroundPool.h"
#include "platform/system/ProcessInfo.h"
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"
#include "scanserver/sigcheck/ExecutedFile.h"
#include "scanserver/sigcheck/PendingVerdict.h"

using platform::kext::recordComm;
using platform::kext::recordPath;

namespace {

constexpr const char* kTag = "oas sigcheck";
constexpr const char* kDyldPath = "/usr/lib/dyld";

std::string lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

QMESignatureCheck::Digest keyOf(std::span<const std::uint8_t, 32> hash) {
  QMESignatureCheck::Digest key{};
  std::copy(hash.begin(), hash.end(), key.begin());
  return key;
}

// Gives -1 with errno set on failure; monitorPid tells ESRCH, a process that no longer exists,
// from other errors.
int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

std::shared_ptr<QMESignatureCheck> QMESignatureCheck::initWithDelegate(
    std::weak_ptr<QMESignatureCheckDelegate> delegate, Options options) {
  // A shared_ptr has to own the object before scanExistingProcesses runs, since that takes
  // weak_from_this, which would still be empty inside the constructor.
  auto check = std::make_shared<QMESignatureCheck>(Token{}, std::move(delegate), std::move(options));
  check->scanExistingProcesses();
  return check;
}

QMESignatureCheck::QMESignatureCheck(Token, std::weak_ptr<QMESignatureCheckDelegate> delegate,
                                     Options options)
    : delegate_(std::move(delegate)),
      mainLoop_(options.mainLoop ? *options.mainLoop : platform::RunLoop::main()),
      background_(options.background ? *options.background
                                     : platform::globalQueue(platform::QueuePriority::Background)),
      execInfo_(options.execInfoHelper ? std::move(options.execInfoHelper)
                                       : foundation::QMEXPCClientHelper::create()),
      appleValidator_(support::QMESigningValidator::init({support::QMESigningValidator::kAppleRequirement})) {
}

QMESignatureCheck::~QMESignatureCheck() {
  execInfo_->disconnectService(kExecutableInfoServiceName);
  std::map<pid_t, ProcessWatch> watches;
  {
    platform::MutexLock lock(watchMutex_);
    // Swapped out under the lock and destroyed after its release, as exitCallback takes the same
    // lock.
    watches.swap(watches_);
  }
}

// Compares the whole last component: "/x/backupd" matches, "backupd2" does not. In checkSignature
// a match merely picks the Apple check over the maker's; it gives no trust by itself.
bool QMESignatureCheck::isAppleRootExcludedProcess(std::string_view pathOrName) {
  static constexpr std::string_view kNames[] = {"backupd", "mtmd"};
  const std::string name = lastComponent(pathOrName);
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Replaces the verdict the pid held, because an execution puts a new program in the same process.
// When root first runs backupd, the file gets 0 and the process 2; a valid check turns these into
// 3 and 1. If user 501 runs the same file later, the 3 is found and that process gets 0.
void QMESignatureCheck::checkSignature(const platform::kext::scaninfo_s& record,
                                       std::span<const std::uint8_t, 32> hash) {
  const std::string path(recordPath(record));
  const std::string comm(recordComm(record));
  const pid_t pid = record.pid;
  const std::uint32_t uid = record.uid;
  if (path == kDyldPath) {
    quarix_diagnostics(kTag, "ignoring exec of dyld for %s (%d)", comm.c_str(), pid);
    return;
  }
  const auto start = platform::processStartTime(pid);
  // Without a start time the process has already ended, so the entry and the watch of this pid go,
  // whatever their start.
  if (!start) return processGone(pid);
  const Digest key = keyOf(hash);
  const std::string name = lastComponent(path);
  std::weak_ptr<QMESignatureCheck> weak = weak_from_this();

  // Held from the lookup until the file has its placeholder, so two executions of one file cannot
  // both miss the cache and start two checks.
  platform::MutexLock monitor(monitor_);
  Change change;
  if (const auto it = signatureCache_.find(key); it != signatureCache_.end()) {
    int value = it->second;
    // 3 means that the file passed the Apple check. Trust also needs uid 0, so it is worked out at
    // each execution instead of being cached as 1.
    if (value == 3) {
      quarix_diagnostics(kTag, "time machine executable '%s' for %s (%d), uid:%d", path.c_str(), comm.c_str(),
                         pid, static_cast<int>(uid));
      value = uid == 0 ? 1 : 0;
    }
    {
      platform::MutexLock lock(mutex_);
      change = storeLocked(pid, *start, value, name, true);
    }
    // Released first because apply calls the delegate and may go on to processGone.
    monitor.unlock();
    return apply(pid, *start, change);
  }

  // A second execution of the file meanwhile is not trusted and starts no second check.
  signatureCache_[key] = 0;
  const bool timeMachine = isAppleRootExcludedProcess(path);
  if (timeMachine)
    quarix_diagnostics(kTag, "checking '%s' (%d) for valid Apple signature", path.c_str(), pid);
  const int pending = timeMachine ? verdictWhileChecking(SignatureCheckKind::timeMachine, uid, false)
                                  : verdictWhileChecking(SignatureCheckKind::maker, uid, hasSignatureBeside(path));
  {
    platform::MutexLock lock(mutex_);
    change = storeLocked(pid, *start, pending, name, true);
  }
  monitor.unlock();
  // The entry is stored before the check starts, so even a quick answer finds it.
  apply(pid, *start, change);

  const std::uint64_t begun = *start;
  // Ties the answer to this execution. If the process executes another program before the check
  // ends, its entry has a newer number and updatePid leaves it alone, while the file verdict is
  // still stored.
  const std::uint64_t image = change.image;
  if (timeMachine) {
    checkAppleSignature(record, key, [weak, key, path, comm, pid, uid, begun, image, name](FileCheck outcome) {
      auto self = weak.lock();
      if (!self) return;
      if (outcome == FileCheck::replaced)
        return self->dropReplacedFile(key, pid, begun, image, name, path, comm);
      const bool valid = outcome == FileCheck::valid;
      quarix_diagnostics(kTag, "Apple signing check on '%s' for %s (%d) uid=%d: %s", path.c_str(),
                         comm.c_str(), pid, static_cast<int>(uid), valid ? "signed" : "invalid");
      self->storeFileVerdict(key, valid ? 3 : 0);
      self->updatePid(pid, begun, image, valid && uid == 0 ? 1 : 0, name);
    });
  } else {
    checkQuarixSignature(record, key, [weak, key, path, comm, pid, begun, image, name](FileCheck outcome) {
      auto self = weak.lock();
      if (!self) return;
      if (outcome == FileCheck::replaced)
        return self->dropReplacedFile(key, pid, begun, image, name, path, comm);
      const bool valid = outcome == FileCheck::valid;
      if (valid)
        quarix_diagnostics(kTag, "Quarix signing check on '%s' for %s (%d): %s", path.c_str(), comm.c_str(),
                           pid, "signed");
      self->storeFileVerdict(key, valid ? 1 : 0);
      self->updatePid(pid, begun, image, valid ? 1 : 0, name);
    });
  }
}

// True for verdict 1 alone. A process without an entry gets one here together with a check by pid.
// If no signature lies beside its executable, the request is answered false at once, and the check
// may still raise the verdict for later requests.
bool QMESignatureCheck::isExcluded(const platform::kext::scaninfo_s& record) {
  const pid_t pid = record.pid;
  const std::string comm(recordComm(record));
  const auto start = startTimes_.startTime(pid);
  if (!start) {
    processGone(pid);
    return false;
  }

  std::optional<int> verdict;
  std::uint64_t image = 0;
  Change change;
  {
    platform::MutexLock lock(mutex_);
    if (const Process* entry = entryLocked(pid, *start, change)) {
      // Copied out under the lock, since the entry may be erased as soon as mutex_ is free.
      verdict = entry->verdict;
      image = entry->image;
    }
  }
  apply(pid, *start, change);

  if (!verdict) {
    const auto executable = platform::processExecutablePath(pid);
    const int pending =
        verdictWhileChecking(SignatureCheckKind::maker, record.uid, executable && hasSignatureBeside(*executable));
    // Another thread may have stored the process since the lookup. Then previous holds its verdict
    // and no second check starts; the call that inserted the entry finds previous empty and goes
    // on to start one.
    const Cached cached = cacheEntry(pid, *start, pending, comm);
    verdict = cached.previous;
    image = cached.image;
    if (!verdict) {
      // Runs on the calling thread, so a Time Machine process of root that passes is answered
      // without the wait below. One that fails goes on to the maker's check.
      if (record.uid == 0 && isAppleRootExcludedProcess(comm) && appleValidator_ &&
          appleValidator_->validatePid(pid)) {
        quarix_diagnostics(kTag, "Identified a Time Machine process '%s' (%d)", comm.c_str(), pid);
        updatePid(pid, *start, image, 1, comm);
        return true;
      }
      std::weak_ptr<QMESignatureCheck> weak = weak_from_this();
      const std::uint64_t begun = *start;
      checkQuarixSignatureForPid(pid, [weak, pid, begun, image, comm](bool valid) {
        auto self = weak.lock();
        if (!self) return;
        // The answer holds only for the process asked about, not for a later one with its pid.
        valid = valid && platform::processStartTime(pid) == begun;
        if (valid) quarix_diagnostics(kTag, "Identified a Quarix process '%s' (%d)", comm.c_str(), pid);
        self->updatePid(pid, begun, image, valid ? 1 : 0, comm);
      });
      // An executable that may carry the maker's signature waits for the answer below.
      verdict = pending;
    }
  }

  if (*verdict != 2) return *verdict == 1;
  quarix_diagnostics(kTag, "stalling user process %d while waiting for result of signature check", pid);
  // Fixed once, so that wake-ups for other processes do not lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + kPendingWait;
  platform::MutexLock lock(mutex_);
  for (;;) {
    // Looked up anew after each wake-up: notifyAll also reports changes of other processes, and
    // this entry may have been erased or replaced while the wait had released the mutex.
    const auto it = pidmap_.find(pid);
    if (it == pidmap_.end() || it->second.start != *start) return false;
    if (it->second.verdict != 2) return it->second.verdict == 1;
    if (!changed_.waitUntil(mutex_, deadline)) break;
  }
  quarix_diagnostics(kTag, "Timeout waiting for signature check on pid %d", pid);
  const auto it = pidmap_.find(pid);
  if (it == pidmap_.end() || it->second.start != *start) return false;
  // Going from 2 to 0 spares later requests the same wait. The image number stays, so a late
  // answer can still set 1.
  if (it->second.verdict == 2) it->second.verdict = 0;
  return it->second.verdict == 1;
}

// Needs mutex_ held. The start time tells two processes with one pid apart: an entry with start
// 100, asked for with start 200, is erased and null comes back. The erasure is only noted in
// change, so the caller has to pass that to apply after unlocking, or the delegate never hears
// that the old process stopped.
QMESignatureCheck::Process* QMESignatureCheck::entryLocked(pid_t pid, std::uint64_t start, Change& change) {
  const auto it = pidmap_.find(pid);
  if (it == pidmap_.end()) return nullptr;
  if (it->second.start == start) return &it->second;
  // An earlier process with this pid has gone.
  quarix_diagnostics(kTag, "process %d (%s) exiting", pid, it->second.name.c_str());
  pidmap_.erase(it);
  change.replacedGone = true;
  changed_.notifyAll();
  return nullptr;
}

// Needs mutex_ held. An existing entry of the same process is overwritten if replace is set and
// otherwise left as it is. lastImage_ rises with each entry made or replaced, so no two executions
// share a number.
QMESignatureCheck::Change QMESignatureCheck::storeLocked(pid_t pid, std::uint64_t start, int value,
                                                         const std::string& name, bool replace) {
  Change change;
  Process* entry = entryLocked(pid, start, change);
  if (!entry) {
    entry = &(pidmap_[pid] = Process{value, name, start, ++lastImage_});
    change.created = true;
  } else if (replace) {
    // Worked out before the old verdict is overwritten. A step from 1 to 2 or 0 counts as lost
    // trust; one from 2 to 0 does not.
    change.leftTrust = entry->verdict == 1 && value != 1;
    entry->verdict = value;
    entry->name = name;
    entry->image = ++lastImage_;  // checks still running answer for the program before
  }
  change.image = entry->image;
  changed_.notifyAll();
  return change;
}

// Call it with mutex_ and watchMutex_ free: monitorPid takes the second, and takes both through
// processGone when the process has already ended.
void QMESignatureCheck::apply(pid_t pid, std::uint64_t start, const Change& change) {
  auto delegate = delegate_.lock();
  if (change.replacedGone && delegate) delegate->processStop(pid);
  if (change.leftTrust && delegate) delegate->processUntrusted(pid);
  if (change.created) monitorPid(pid, start);
}

std::optional<int> QMESignatureCheck::cachePid(pid_t pid, std::uint64_t start, int value,
                                               const std::string& name) {
  return cacheEntry(pid, start, value, name).previous;
}

QMESignatureCheck::Cached QMESignatureCheck::cacheEntry(pid_t pid, std::uint64_t start, int value,
                                                        const std::string& name) {
  Cached cached;
  Change change;
  {
    platform::MutexLock lock(mutex_);
    if (const Process* entry = entryLocked(pid, start, change)) {
      cached.previous = entry->verdict;
      cached.image = entry->image;
    } else {
      const Change stored = storeLocked(pid, start, value, name, false);
      // The lookup above has already removed any older process, so storeLocked has no stop to
      // report. Taking over created alone keeps the replacedGone noted there.
      change.created = stored.created;
      cached.image = stored.image;
    }
  }
  apply(pid, start, change);
  return cached;
}

// Unlike cachePid, this overrides an existing verdict. The entry gets a new image number, so
// answers of checks already running no longer change it.
void QMESignatureCheck::forcePid(pid_t pid, std::uint64_t start, int value, const std::string& name) {
  Change change;
  {
    platform::MutexLock lock(mutex_);
    change = storeLocked(pid, start, value, name, true);
  }
  apply(pid, start, change);
}

// Returns the verdict that was replaced, or nothing if the process has gone or has executed
// another program since, in which case the answer is dropped. The image number is kept, and
// requests waiting in isExcluded are woken to read the new verdict.
std::optional<int> QMESignatureCheck::updatePid(pid_t pid, std::uint64_t start, std::uint64_t image,
                                                int value, const std::string& name) {
  std::optional<int> previous;
  Change change;
  {
    platform::MutexLock lock(mutex_);
    Process* entry = entryLocked(pid, start, change);
    if (entry && entry->image == image) {
      previous = entry->verdict;
      change.leftTrust = entry->verdict == 1 && value != 1;
      entry->verdict = value;
      entry->name = name;
    }
    changed_.notifyAll();
  }
  apply(pid, start, change);
  return previous;
}

// Without a start any entry of the pid goes; with one, just the entry of that process, so a late
// notice cannot remove a newer process under the same pid. processStop is sent only if an entry
// was erased, so a second call for the same end stays silent. Waiting requests wake, find no entry
// and answer false.
void QMESignatureCheck::forgetProcess(pid_t pid, std::optional<std::uint64_t> start) {
  bool known = false;
  {
    platform::MutexLock lock(mutex_);
    const auto it = pidmap_.find(pid);
    if (it != pidmap_.end() && (!start || it->second.start == *start)) {
      quarix_diagnostics(kTag, "process %d (%s) exiting", pid, it->second.name.c_str());
      pidmap_.erase(it);
      known = true;
    }
    changed_.notifyAll();
  }
  if (!known) return;
  if (auto delegate = delegate_.lock()) delegate->processStop(pid);
}

void QMESignatureCheck::processGone(pid_t pid, std::optional<std::uint64_t> start) {
  forgetProcess(pid, start);
  // Declared outside the block so that the watch is destroyed after watchMutex_ is released.
  platform::Watch watch;
  {
    platform::MutexLock lock(watchMutex_);
    const auto it = watches_.find(pid);
    if (it == watches_.end() || (start && it->second.start != *start)) return;
    watch = std::move(it->second.watch);
    watches_.erase(it);
  }
}

// Watches a pidfd, which becomes readable when its process ends; the main loop then runs
// exitCallback.
void QMESignatureCheck::monitorPid(pid_t pid, std::uint64_t start) {
  platform::UniqueFd pidfd(pidfdOpen(pid));
  if (!pidfd) {
    if (errno == ESRCH) return processGone(pid, start);
    quarix_diagnostics(kTag, "kqueue function failed; errno=%d", errno);
    // With no watch, the entry stays until a later call finds the pid without a process or with
    // another start time.
    return;
  }
  // The descriptor names whoever has the pid now: a later process means ours has gone.
  if (platform::processStartTime(pid) != start) return processGone(pid, start);

  std::weak_ptr<QMESignatureCheck> weak = weak_from_this();
  platform::Watch replaced;
  // Held while the watch is made and stored. If the process ends at once, exitCallback waits for
  // this lock and then finds the slot; without it, the callback could come first, find nothing,
  // and leave a used watch in the map.
  platform::MutexLock lock(watchMutex_);
  platform::Watch watch;
  try {
    watch = mainLoop_.watchReadable(pidfd.get(), [weak, pid, start] {
      if (auto self = weak.lock()) self->exitCallback(pid, start);
    });
  } catch (const std::exception&) {
    quarix_diagnostics(kTag, "failed to create CFFileDescriptorRef");
    return;
  }
  ProcessWatch& slot = watches_[pid];
  // A watch left from an earlier process is moved to a variable declared before the lock, so it is
  // destroyed after the release.
  replaced = std::move(slot.watch);
  slot = ProcessWatch{start, std::move(watch)};
  lock.unlock();
}

void QMESignatureCheck::exitCallback(pid_t pid, std::uint64_t start) {
  // One watch serves one end; it is dropped here, from its own callback.
  platform::Watch done;
  {
    platform::MutexLock lock(watchMutex_);
    const auto it = watches_.find(pid);
    // The start has to match, or the end of an earlier process would drop the watch of a later one
    // with its pid.
    if (it != watches_.end() && it->second.start == start) {
      done = std::move(it->second.watch);
      watches_.erase(it);
    }
  }
  forgetProcess(pid, start);
}

// Overwrites the placeholder 0 that checkSignature set. A 0 stored here is final: later executions
// with this identity get it from the cache and are not checked again.
void QMESignatureCheck::storeFileVerdict(const Digest& key, int value) {
  platform::MutexLock monitor(monitor_);
  signatureCache_[key] = value;
}

// The locked pointer keeps the object alive while work runs. If the object has gone before the
// task starts, work is skipped and its reply never comes.
void QMESignatureCheck::runInBackground(std::function<void(QMESignatureCheck&)> work) {
  std::weak_ptr<QMESignatureCheck> weak = weak_from_this();
  background_.execute([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void QMESignatureCheck::dropReplacedFile(const Digest& key, pid_t pid, std::uint64_t start, std::uint64_t image,
                                         const std::string& name, const std::string& path,
                                         const std::string& comm) {
  quarix_diagnostics(kTag, "'%s' is no longer the file %s (%d) executed: not trusted", path.c_str(), comm.c_str(),
                     pid);
  {
    platform::MutexLock monitor(monitor_);
    // Removing the 0 lets the next execution with this identity start a check of its own; a
    // verdict of 1 or 3 is left in place.
    if (const auto it = signatureCache_.find(key); it != signatureCache_.end() && it->second == 0)
      signatureCache_.erase(it);
  }
  updatePid(pid, start, image, 0, name);
}

// Replies once, on the background queue. The validator is a plain pointer; appleValidator_ stays
// valid during the call because runInBackground holds the object that owns it. A null validator
// gives invalid.
void QMESignatureCheck::checkExecutedFile(const platform::kext::scaninfo_s& record, const Digest& identity,
                                          const support::QMESigningValidator* validator,
                                          std::function<void(FileCheck)> reply) {
  runInBackground([record, identity, validator, reply = std::move(reply)](QMESignatureCheck&) {
    const auto file = ExecutedFile::open(record, identity);
    if (!file) return reply(FileCheck::replaced);
    const bool valid =
        validator && validator->validateFile(std::string(recordPath(record)), file->descriptor());
    // Asked again once the validator has read the file. A change in between means that the result
    // may belong to another version, so it counts as replaced even if the signature was valid.
    if (!file->unchanged()) return reply(FileCheck::replaced);
    reply(valid ? FileCheck::valid : FileCheck::invalid);
  });
}

void QMESignatureCheck::checkQuarixSignature(const platform::kext::scaninfo_s& record, const Digest& identity,
                                             std::function<void(FileCheck)> reply) {
  checkExecutedFile(record, identity, support::QMESigningValidator::quarixRequirements(), std::move(reply));
}

void QMESignatureCheck::checkAppleSignature(const platform::kext::scaninfo_s& record, const Digest& identity,
                                            std::function<void(FileCheck)> reply) {
  checkExecutedFile(record, identity, appleValidator_.get(), std::move(reply));
}

// Asks about the running process instead of a file, so there is no identity to compare and no file
// verdict to store. The caller compares start times when the answer comes.
void QMESignatureCheck::checkQuarixSignatureForPid(pid_t pid, std::function<void(bool)> reply) {
  runInBackground([pid, reply = std::move(reply)](QMESignatureCheck&) {
    const auto* validator = support::QMESigningValidator::quarixRequirements();
    reply(validator && validator->validatePid(pid));
  });
}

void QMESignatureCheck::scanExistingProcesses() {
  quarix_diagnostics(kTag, "scanExistingProcesses");
  std::weak_ptr<QMESignatureCheck> weak = weak_from_this();
  execInfo_->connectService(kExecutableInfoServiceName, executableInfoInterface(),
                            [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                              auto self = weak.lock();
                              if (self && proxy) self->execInfoConnected(*proxy);
                            });
}

void QMESignatureCheck::execInfoConnected(const platform::xpc::RemoteObjectProxy& proxy) {
  quarix_diagnostics(kTag, "connected to ExecInfoHandler");
  std::weak_ptr<QMESignatureCheck> weak = weak_from_this();
  getRunningProcesses(proxy, {"backupd", "mtmd"}, [weak](platform::Array processes) {
    auto self = weak.lock();
    if (!self) return;
    for (const platform::Value& process : processes) {
      // A process without a numeric pid and uid is skipped; a missing name becomes an empty one.
      const platform::Value* pidValue = process.find(kExecInfoPidKey);
      const platform::Value* uidValue = process.find(kExecInfoUidKey);
      const platform::Value* nameValue = process.find(kExecInfoNameKey);
      // Processes of other users are left out.
      if (!pidValue || !uidValue || !pidValue->isNumeric() || !uidValue->isNumeric() ||
          uidValue->int64Value() != 0)
        continue;
      const auto pid = static_cast<pid_t>(pidValue->int64Value());
      const std::string name = nameValue ? nameValue->stringValue() : "";
      const auto start = platform::processStartTime(pid);
      if (!start) continue;
      // Storing 2 first makes requests of this process wait in isExcluded until its check is done.
      // A process already known from an execution or a request keeps its entry and is skipped.
      const Cached cached = self->cacheEntry(pid, *start, 2, name);
      if (cached.previous) continue;
      const bool valid = self->appleValidator_ && self->appleValidator_->validatePid(pid);
      if (valid) quarix_diagnostics(kTag, "excluding time machine process '%d' %s", pid, name.c_str());
      self->updatePid(pid, *start, cached.image, valid ? 1 : 0, name);
    }
  });
  execInfo_->remoteObjectProxyForService(kExecutableInfoServiceName, [](const std::string& error) {
    quarix_diagnostics(kTag, "Error while ensuring handler is still active: %s", error.c_str());
  });
}

// Gives 0 for a failed check and also while the first one runs. Nothing comes back for an identity
// not yet met, or for one dropped because its file was replaced.
std::optional<int> QMESignatureCheck::fileVerdict(std::span<const std::uint8_t, 32> hash) {
  platform::MutexLock monitor(monitor_);
  const auto it = signatureCache_.find(keyOf(hash));
  if (it == signatureCache_.end()) return std::nullopt;
  return it->second;
}

// Goes by the pid alone, without comparing start times, and gives 2 while the check is pending.
std::optional<int> QMESignatureCheck::processVerdict(pid_t pid) {
  platform::MutexLock lock(mutex_);
  const auto it = pidmap_.find(pid);
  if (it == pidmap_.end()) return std::nullopt;
  return it->second.verdict;
}

std::optional<std::string> QMESignatureCheck::processName(pid_t pid) {
  platform::MutexLock lock(mutex_);
  const auto it = pidmap_.find(pid);
  if (it == pidmap_.end()) return std::nullopt;
  return it->second.name;
}

bool QMESignatureCheck::isWatching(pid_t pid) {
  platform::MutexLock lock(watchMutex_);
  return watches_.count(pid) != 0;
}
