/*
 * Serves one interception channel: a thread of its own reads the requests the kernel extension
 * holds, decides whether each file passes unscanned or goes to the scan session, and answers it.
 * The thread loops in threadStart through waitForWork and, for a file to scan, scanAndAnswer,
 * which hands the held file to the session and sleeps until storeReply, a session change or a stop
 * wakes it. What other threads touch is guarded by the mutex in shared_, whose condition announces
 * replies, session changes and shutdown. A blocked read is woken by tickling the channel instead.
 * When no verdict can be had, the file is allowed.
 */
#include "scanserver/intercept/QMEFileIntercept.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/settings/InstallSettings.h"

using platform::MutexLock;
using platform::Value;
using platform::kext::kRequestCapacity;
using platform::kext::kScanInfoSize;

namespace {

constexpr const char* kTag = "oas";
constexpr const char* kPerfTag = "oas perf";
constexpr const char* kIoctlTag = "fileIntercept";
// Network files on this FUSE file system are scanned like local ones
// (compared over the first 18 bytes of the mount name); none when empty.
constexpr const char* kSettingsGroup = "onaccess";
// Read once, when an intercept is constructed, so a changed setting reaches only intercepts
// created later.
constexpr const char* kScannedFuseKey = "ScannedNetworkFuseFileSystem";
constexpr std::size_t kMountNameCompared = 18;

// Uses the steady clock, so setting the system time cannot distort the durations in the perf
// lines.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The file's base name for the perf lines.
const char* baseName(const std::string& path) { return quarix_diagnostics_srcbasename(path.c_str()); }

}  // namespace

// The session is created after the object because weak_from_this needs an owning shared_ptr, which
// does not exist yet inside the constructor. The creator gets only a weak reference: the intercept
// owns the session, and a strong one back would keep both alive for good.
std::shared_ptr<QMEFileIntercept> QMEFileIntercept::initWithFileDescriptor(
    std::unique_ptr<platform::kext::Channel> channel, std::weak_ptr<QMEExclusionsProtocol> exclusions,
    QMEScanSessionCreator& creator, std::shared_ptr<QMEOnAccessStatus> status, platform::RunLoop& mainLoop) {
  auto intercept = std::make_shared<QMEFileIntercept>(Token(), std::move(channel), std::move(exclusions),
                                                      std::move(status), mainLoop);
  auto session = creator.createScanSession(intercept->weak_from_this());
  MutexLock lock(intercept->shared_->mutex);
  intercept->scanSession_ = std::move(session);
  return intercept;
}

// fd_ is taken from the member channel_, since the parameter has been moved from by then; channel_
// must therefore stay declared before fd_. Without a channel fd_ is -1 and start() refuses.
QMEFileIntercept::QMEFileIntercept(Token, std::unique_ptr<platform::kext::Channel> channel,
                                   std::weak_ptr<QMEExclusionsProtocol> exclusions,
                                   std::shared_ptr<QMEOnAccessStatus> status, platform::RunLoop& mainLoop)
    : channel_(std::move(channel)),
      fd_(channel_ ? channel_->descriptor() : -1),
      exclusions_(std::move(exclusions)),
      status_(std::move(status)),
      mainLoop_(mainLoop),
      scannedFuse_(platform::installSetting(kSettingsGroup, kScannedFuseKey, "")) {
  quarix_diagnostics(kTag, "Creating fileIntercept for fd=%d\n", fd_);
  // Not served until started: a kernel extension that can, lets operations
  // pass instead of holding them for a thread that does not run.
  if (channel_) channel_->pause();
}

// The channel thread works on a plain `this`, so it has to be ended before the members go.
QMEFileIntercept::~QMEFileIntercept() { stop(); }

// ---- start and stop

bool QMEFileIntercept::start() {
  quarix_diagnostics(kTag, "starting fileIntercept for fd=%d", fd_);
  MutexLock lock(shared_->mutex);
  // Starting twice is refused, so one channel never has two readers.
  if (running_) return false;
  // Joining with the mutex held cannot block on the old thread: it clears running_ under this same
  // mutex as its last step, so once running_ reads false here it needs the lock no more. Assigning
  // to a std::thread that is still joinable would terminate the process.
  if (thread_.joinable()) thread_.join();  // ended by itself: its channel is gone
  if (!channel_ || channelGone_) {
    quarix_diagnostics(kTag, "Intercept file handle (%d) is no longer valid", fd_);
    return false;
  }
  shared_->shutdown = false;
  // Undone by the pause below if no thread can be created; otherwise operations would be held with
  // nobody to answer them.
  channel_->resume();
  try {
    thread_ = std::thread([this] { threadStart(); });
  } catch (const std::system_error& error) {
    quarix_diagnostics(kTag, "cannot start the interception thread for fd=%d: %s", fd_, error.what());
    channel_->pause();
    return false;
  }
  // The new thread may already be running, but it cannot clear running_ before this line, as that
  // needs the mutex held here.
  running_ = true;
  return true;
}

// Also works on an intercept that was never started or was stopped before: it then only pauses the
// channel. A thread that has ended by itself is still joinable and is collected here.
void QMEFileIntercept::stop() {
  quarix_diagnostics(kTag, "stopping fileIntercept for fd=%d", fd_);
  // Paused first, so that no further operations are held while the thread winds down.
  if (channel_) channel_->pause();
  bool hasThread;
  {
    MutexLock lock(shared_->mutex);
    hasThread = thread_.joinable();
  }
  if (hasThread) terminateThread();
}

void QMEFileIntercept::terminateThread() {
  std::shared_ptr<QMEScanSessionProtocol> session;
  std::thread thread;
  {
    MutexLock lock(shared_->mutex);
    // Set before the channel is tickled: a thread woken earlier would find no shutdown and go back
    // to reading.
    shared_->shutdown = true;
    shared_->changed.notifyAll();
    session = scanSession_;
    // Moved out so that the join below runs without the mutex, which the thread needs in order to
    // finish.
    thread = std::move(thread_);
  }
  if (fd_ != -1) {
    // Wakes a read; an aborted scan wakes the wait for its reply.
    quarix_diagnostics("scan shutdown", "tickling kext");
    if (channel_->tickle() != 0)
      quarix_diagnostics(kIoctlTag, "Failed to tickle chardev (%d): %s", errno, std::strerror(errno));
    if (session) session->abortCurrentScan();
  }
  quarix_diagnostics(kTag, "waiting for thread to terminate");
  if (thread.get_id() == std::this_thread::get_id()) {
    quarix_diagnostics("scan shutdown", "failed to join scan thread: %d: %s", EDEADLK,
                       std::strerror(EDEADLK));
    thread.detach();
  } else {
    thread.join();
    quarix_diagnostics(kTag, "fileInterceptor thread has terminated");
  }
  MutexLock lock(shared_->mutex);
  shared_->shutdown = false;
}

// ---- the session

bool QMEFileIntercept::isOwnSession(const std::shared_ptr<QMEServiceObject>& service) const {
  // Compares identity, not content, after converting to the common base so that both pointers
  // refer to the same subobject. Reads scanSession_, so the caller must hold the mutex.
  return service && scanSession_ && service.get() == static_cast<QMEServiceObject*>(scanSession_.get());
}

// Configures the session before announcing it, so that a request waiting in waitForSession is not
// scanned with settings the session has not received.
void QMEFileIntercept::serviceUp(const std::shared_ptr<QMEServiceObject>& session) {
  quarix_diagnostics(kTag, "scan session now available");
  {
    MutexLock lock(shared_->mutex);
    if (!isOwnSession(session)) return;
    // Forces the settings out even if none has changed since they were last sent; configure()
    // returns at once when this flag is clear.
    reconfigure_ = true;
  }
  configure();
  {
    MutexLock lock(shared_->mutex);
    shared_->scanServiceAvailable = true;
    shared_->changed.notifyAll();
  }
  // A thread waiting for a request reports protection on now, not at the
  // next request.
  if (channel_ && channel_->tickle() != 0)
    quarix_diagnostics(kIoctlTag, "Failed to wake the channel for its scan session (%d): %s", errno,
                       std::strerror(errno));
}

// Withdraws the session. A request waiting for its reply is then allowed by the channel thread,
// and later ones that need a scan wait in waitForSession until the session returns.
void QMEFileIntercept::serviceDown(const std::shared_ptr<QMEServiceObject>& session) {
  quarix_diagnostics(kTag, "scan session connection has terminated");
  std::shared_ptr<QMEScanSessionProtocol> own;
  {
    MutexLock lock(shared_->mutex);
    if (!isOwnSession(session)) return;
    shared_->scanServiceAvailable = false;
    shared_->changed.notifyAll();
    // Copied so that the abort runs without the lock: a reply delivered during the abort takes the
    // same mutex in storeReply.
    own = scanSession_;
  }
  // Its sweep in progress is awaited no more: a session that scans on the
  // channel thread returns from it, and the thread answers its request.
  own->abortCurrentScan();
  // The channel thread answers its own request; a thread waiting for work
  // is woken to report protection off.
  if (channel_ && channel_->tickle() != 0)
    quarix_diagnostics(kIoctlTag, "Failed to stop waiting for work after the scanner failed (%d): %s", errno,
                       std::strerror(errno));
}

// ---- settings

void QMEFileIntercept::scheduleConfigure() {
  // The delayed task holds only a weak reference, so a pending reconfiguration neither keeps a
  // dropped intercept alive nor runs on it.
  std::weak_ptr<QMEFileIntercept> weak = weak_from_this();
  mainLoop_.postAfter(kReconfigureDelay, [weak] {
    if (auto self = weak.lock()) self->configure();
  });
}

// Setting a switch to the value it has does nothing. Changes made close together are sent as one:
// if archive and pua change within the delay, two tasks are posted, the first sends both values
// and the second finds reconfigure_ cleared.
void QMEFileIntercept::changeSetting(bool QMEFileIntercept::*field, bool value) {
  {
    MutexLock lock(shared_->mutex);
    if (this->*field == value) return;
    this->*field = value;
    reconfigure_ = true;
  }
  scheduleConfigure();
}

void QMEFileIntercept::setArchive(bool value) { changeSetting(&QMEFileIntercept::archive_, value); }
void QMEFileIntercept::setPua(bool value) { changeSetting(&QMEFileIntercept::pua_, value); }
void QMEFileIntercept::setLiveprotection(bool value) {
  changeSetting(&QMEFileIntercept::liveprotection_, value);
}

void QMEFileIntercept::setNetwork(bool value) {
  {
    MutexLock lock(shared_->mutex);
    // exchange returns the previous value, so equality means nothing changed. The member is atomic
    // because waitForWork reads it for each request without the mutex; a change therefore applies
    // from the next request on.
    if (network_.exchange(value) == value) return;
    reconfigure_ = true;
  }
  scheduleConfigure();
}

void QMEFileIntercept::configure() {
  std::shared_ptr<QMEScanSessionProtocol> session;
  platform::Dictionary configuration;
  {
    MutexLock lock(shared_->mutex);
    if (!reconfigure_) return;
    // Cleared under the same lock that copies the values: a change made after this point sets the
    // flag again and gets a pass of its own.
    reconfigure_ = false;
    session = scanSession_;
    // "network" is the channel's own: the session never sees it.
    configuration = platform::Dictionary{{"onaccess", Value(true)},
                                         {"archive", Value(archive_)},
                                         {"pua", Value(pua_)},
                                         {"liveprotection", Value(liveprotection_)},
                                         {"timeout", Value(kScanTimeout)}};
  }
  // Called without the lock, on a private copy, so that a slow session holds up neither the
  // setters nor the channel thread.
  if (session) session->configure(std::move(configuration));
}

// Only stored for cleanConfig() to return; unlike the switches above, it triggers no
// reconfiguration.
void QMEFileIntercept::setCleanConfig(Value config) {
  MutexLock lock(shared_->mutex);
  cleanConfig_ = std::move(config);
}

void QMEFileIntercept::setScanConfig(Value config) {
  MutexLock lock(shared_->mutex);
  scanConfig_ = std::move(config);
}

// ---- answers and controls

void QMEFileIntercept::whitelist(pid_t pid) {
  if (channel_ && channel_->whitelist(pid) != 0)
    quarix_diagnostics(kIoctlTag, "Failed to whitelist process %d (%d): %s", pid, errno,
                       std::strerror(errno));
}

void QMEFileIntercept::unwhitelist(pid_t pid) {
  if (channel_ && channel_->unwhitelist(pid) != 0)
    quarix_diagnostics(kIoctlTag, "Failed to unwhitelist process %d (%d): %s", pid, errno,
                       std::strerror(errno));
}

// Answers the request in hand. answerOwed_ is cleared before the call, so even a failed call
// counts as the answer and handleFailure does not send another.
void QMEFileIntercept::allowCurrentFile() {
  answerOwed_ = false;
  if (channel_->allow() != 0)
    quarix_diagnostics(kIoctlTag, "Failed to allow access to file (%d): %s", errno, std::strerror(errno));
}

void QMEFileIntercept::blockCurrentFile() { deny(); }

void QMEFileIntercept::deny() {
  answerOwed_ = false;
  if (channel_->deny() != 0)
    quarix_diagnostics(kIoctlTag, "Failed to deny access to file (%d): %s", errno, std::strerror(errno));
}

// ---- the channel thread

QMEFileIntercept::Work QMEFileIntercept::waitForWork() {
  // Holds the fixed-size record followed by the first bytes of the file's content.
  std::uint8_t buffer[kRequestCapacity];
  const ssize_t n = channel_->read(buffer);
  // A successful read, however short, means a request is held and has to be answered; a failed one
  // delivered none.
  answerOwed_ = n >= 0;
  if (n == static_cast<ssize_t>(kScanInfoSize)) {
    allowCurrentFile();  // a record without content
    return Work::None;
  }
  // Too short to hold a whole record, so there is nothing to base a decision on and the file
  // passes.
  if (n >= 0 && n < static_cast<ssize_t>(kScanInfoSize)) {
    quarix_diagnostics(kTag, "Did not receive information about intercepted file from kext");
    allowCurrentFile();
    return Work::None;
  }
  if (n < 0) {
    const int error = errno;
    if (error == EBUSY) return Work::None;  // tickled
    // The descriptor itself is invalid, so reading again could only fail again. This ends the
    // thread, and start() refuses from then on.
    if (error == EBADF) {
      quarix_diagnostics(kTag, "Intercept file handle (%d) is no longer valid", fd_);
      return Work::ChannelGone;
    }
    quarix_diagnostics(kTag, "Unexpected error %d when waiting for work: %s", error, std::strerror(error));
    allowCurrentFile();
    return Work::None;
  }

  platform::kext::scaninfo_s record;
  // Copied rather than cast, as a byte buffer need not be aligned for the record.
  std::memcpy(&record, buffer, sizeof record);
  // The length comes from outside the process and must be between 1 and kPathCapacity before the
  // path is used.
  if (record.path_len == 0 || record.path_len > platform::kext::kPathCapacity) {
    quarix_diagnostics(kTag, "Silly value for path_len: %u, allowing file.", record.path_len);
    allowCurrentFile();
    return Work::None;
  }
  if (!network_.load() && record.isNetwork != 0) {
    static_assert(kMountNameCompared <= platform::kext::kMountNameCapacity);
    const auto mount = platform::kext::recordMountName(record);
    // Names that differ only after byte 18 count as equal. A setting shorter than that must match
    // in full: a 10-byte setting does not match a 25-byte mount name that begins with it, because
    // 18 bytes are compared with 10.
    if (scannedFuse_.empty() ||
        mount.substr(0, kMountNameCompared) != std::string_view(scannedFuse_).substr(0, kMountNameCompared)) {
      allowCurrentFile();
      const std::string mountText(mount), pathText(platform::kext::recordPath(record));
      quarix_diagnostics(kTag, "Not scanning network path on '%s': %s", mountText.c_str(), pathText.c_str());
      return Work::None;
    }
  }
  // At least 1 here, since a bare record was answered above.
  const auto contentLength = static_cast<std::size_t>(n) - kScanInfoSize;
  // If the owner is gone, no exclusions apply and the file goes on to be scanned. Otherwise
  // check() also leaves the file's identity in cachehash_, which scanAndAnswer reports as clean
  // after a clean scan.
  auto delegate = exclusions_.lock();
  if (delegate && delegate->check(record, buffer + kScanInfoSize, contentLength, &cachehash_)) {
    allowCurrentFile();
    return Work::None;
  }
  scanInfo_ = record;
  return Work::Scan;
}

void QMEFileIntercept::Shared::storeReply(std::uint64_t forRequest, platform::Dictionary record) {
  MutexLock lock(mutex);
  // Matches a reply to its scan by number. If scan 5 is given up, the counter moves to 6 and the
  // next scan gets 7, so a late reply for 5 is dropped instead of deciding another file.
  if (forRequest != request || reply) return;  // an earlier scan's, or a second answer
  reply = std::move(record);
  changed.notifyAll();
}

QMEFileIntercept::SessionWait QMEFileIntercept::waitForSession() {
  bool logged = false;
  for (;;) {
    {
      MutexLock lock(shared_->mutex);
      // The deadline is fixed before the inner loop, so wake-ups without a relevant change do not
      // push the recheck back.
      const auto recheck = std::chrono::steady_clock::now() + kSessionRecheck;
      while (!shared_->scanServiceAvailable && !shared_->shutdown &&
             shared_->changed.waitUntil(shared_->mutex, recheck)) {
      }
      // Tested before the session, so a stop wins when both have happened.
      if (shared_->shutdown) return SessionWait::Shutdown;
      if (shared_->scanServiceAvailable) break;
    }
    if (!logged) {
      const std::string path(platform::kext::recordPath(scanInfo_));
      quarix_diagnostics(kTag, "file '%s' waits for the scan session", baseName(path));
      logged = true;
    }
    // A verdict that came meanwhile (a late signature check) lets the
    // request pass without the session.
    auto delegate = exclusions_.lock();
    // Asked without the mutex, so the owner may take its time, or call back into this object,
    // without blocking the others.
    if (delegate && delegate->mayPassUnscanned(scanInfo_)) return SessionWait::PassesUnscanned;
  }
  reportStatus(true);
  return SessionWait::Up;
}

// Passes on changes only, so the loop can call it for each request without repeating itself to the
// status object.
void QMEFileIntercept::reportStatus(bool enabled) {
  if (enabled == reportedEnabled_) return;
  if (enabled)
    status_->interceptEnabled(fd_);
  else
    status_->interceptDisabled(fd_);
  reportedEnabled_ = enabled;
}

// Answers the request exactly once on each normal path. Returns false only when a shutdown cut the
// request short, which ends the thread's loop.
bool QMEFileIntercept::scanAndAnswer() {
  const std::string path(platform::kext::recordPath(scanInfo_));
  const std::string comm(platform::kext::recordComm(scanInfo_));
  const int pid = scanInfo_.pid;
  state_ = 2;
  const auto start = std::chrono::steady_clock::now();
  {
    MutexLock lock(shared_->mutex);
    currentPath_ = path;
  }
  switch (waitForSession()) {
    case SessionWait::Up:
      break;
    case SessionWait::PassesUnscanned:
      allowCurrentFile();
      return true;
    case SessionWait::Shutdown:
      allowCurrentFile();
      quarix_diagnostics(kPerfTag, "file '%s' for '%s' %d allowed after shutdown in %0.4fs", baseName(path),
                         comm.c_str(), pid, secondsSince(start));
      return false;
  }
  std::shared_ptr<QMEScanSessionProtocol> session;
  std::uint64_t request;
  {
    MutexLock lock(shared_->mutex);
    // Clears what an earlier scan may have left and takes a fresh number, before the session can
    // reply.
    shared_->reply.reset();
    request = ++shared_->request;
    session = scanSession_;
  }
  // The session reads the held file through the channel's descriptor, lent
  // until the next read, or else its own.
  platform::UniqueFd own;
  // A lent descriptor stays the channel's and is not closed here. Otherwise `own` holds one until
  // this method returns, which covers the whole wait for the reply.
  int held = channel_->lentHeldFile();
  if (held < 0) {
    own = channel_->heldFile();
    held = own.get();
  }
  if (held < 0 || !session) {
    allowCurrentFile();
    quarix_diagnostics(kTag, "file '%s' for '%s' %d allowed: nothing to scan it with", baseName(path),
                       comm.c_str(), pid);
    return true;
  }
  // A negative size is raised to 0 first; converted directly, -1 would become
  // 18446744073709551615.
  session->scanHandle(held, static_cast<std::uint64_t>(std::max<std::int64_t>(scanInfo_.filesize, 0)),
                      path, [shared = shared_, request](platform::Dictionary record) {
                        // Captures the shared state rather than `this`, so a reply that arrives
                        // after the intercept is destroyed still finds valid memory.
                        shared->storeReply(request, std::move(record));
                      });

  std::optional<platform::Dictionary> reply;
  bool available;
  {
    MutexLock lock(shared_->mutex);
    // A session may reply before scanHandle returns; the reply is then already stored and there is
    // no wait. Losing the session or a shutdown ends the wait without one.
    while (!shared_->reply && shared_->scanServiceAvailable && !shared_->shutdown)
      shared_->changed.wait(shared_->mutex);
    reply = std::move(shared_->reply);
    shared_->reply.reset();
    available = shared_->scanServiceAvailable;
    ++shared_->request;  // a reply still to come is no longer awaited
  }
  const auto exclusions = exclusions_.lock();
  // Tested before the reply, so that whatever an aborted scan may deliver is not taken for a
  // verdict or remembered as clean.
  if (!available) {
    allowCurrentFile();
    quarix_diagnostics(kTag, "Scan aborted, and therefore already released");
    return true;
  }
  // The session is still there but no reply came, so the wait was ended by a shutdown.
  if (!reply) {
    allowCurrentFile();
    quarix_diagnostics(kPerfTag, "file '%s' for '%s' %d allowed after shutdown in %0.4fs", baseName(path),
                       comm.c_str(), pid, secondsSince(start));
    return false;
  }
  const platform::Dictionary& result = *reply;
  // An empty result means clean. The channel is told before the answer, while the request is still
  // in hand; the owner is told after it, so the process opening the file does not wait for that.
  if (result.empty()) {
    channel_->fileIsClean();
    allowCurrentFile();
    if (exclusions) exclusions->fileIsClean(cachehash_);
    quarix_diagnostics(kPerfTag, "file '%s' for '%s' %d allowed in %0.4fs (%x)", baseName(path), comm.c_str(),
                       pid, secondsSince(start), scanInfo_.kauth_action);
    return true;
  }
  quarix_diagnostics(kTag, "non-clean scan result for '%s' (%d): %s", comm.c_str(), pid,
                     Value(result).description().c_str());
  const Value* code = result.find("ScanResult");
  // 4 is the only code that can lead to a denial. A missing or different code falls through to the
  // end, where the file is allowed but not remembered as clean.
  if (code && code->intValue() == 4) {
    // An authorised application passes without being reported as clean, to the channel or to the
    // owner. With the owner gone nobody can authorise it, and it is denied.
    if (exclusions && exclusions->isAllowedPua(result)) {
      const Value* name = result.find("ScanThreatLongname");
      quarix_diagnostics(kTag, "PUA '%s' is allowed", name ? name->description().c_str() : "(null)");
      allowCurrentFile();
      return true;
    }
    // Denied before the owner takes over, so the opening process gets its answer without waiting
    // for the clean-up.
    deny();
    quarix_diagnostics(kPerfTag, "file '%s' blocked in %0.4fs for %s (%d)", baseName(path),
                       secondsSince(start), comm.c_str(), pid);
    if (exclusions) exclusions->clean(scanInfo_, result);
    return true;
  }
  allowCurrentFile();
  quarix_diagnostics(kPerfTag, "file '%s' allowed after error in %0.4fs for '%s' (%d)", baseName(path),
                     secondsSince(start), comm.c_str(), pid);
  return true;
}

// A delegate's (or session's) failure must not end the channel thread, nor
// leave the request unanswered or answer it twice.
void QMEFileIntercept::handleFailure(const char* what) {
  quarix_diagnostics(kTag, "handling an intercepted file failed: %s", what);
  // For example, if clean() throws after deny(), answerOwed_ is already false and nothing is sent;
  // if check() throws, it is still true and the file is allowed.
  if (answerOwed_) allowCurrentFile();
}

// Body of the channel thread. An exception while handling a request leaves goOn true, so the loop
// carries on with the next one; it ends on a shutdown or when the channel is gone.
void QMEFileIntercept::threadStart() {
  quarix_diagnostics(kTag, "starting interception thread for fd=%d", fd_);
  reportedEnabled_ = false;
  bool channelGone = false;
  while (true) {
    bool available;
    {
      MutexLock lock(shared_->mutex);
      if (shared_->shutdown) {
        quarix_diagnostics(kTag, "interception thread acting on shutdown signal");
        break;
      }
      available = shared_->scanServiceAvailable;
    }
    // Requests are read and decided with or without a session: only a file
    // to scan waits for one, so what needs no scan (a trusted process, an
    // excluded path) never waits for the session, nor for whatever holds it
    // back. Protection counts as on only with a session behind the channel.
    reportStatus(available);
    state_ = 1;
    Work work = Work::None;
    bool goOn = true;
    try {
      work = waitForWork();
      if (work == Work::Scan) goOn = scanAndAnswer();
    } catch (const std::exception& error) {
      handleFailure(error.what());
    } catch (...) {
      handleFailure("unknown exception");
    }
    if (work == Work::ChannelGone) {
      channelGone = true;
      break;
    }
    if (!goOn) break;
    state_ = 1;
  }
  state_ = 0;
  // Reported unconditionally, not through reportStatus, so the status object hears of the end even
  // if protection was never reported as on.
  status_->interceptDisabled(fd_);
  reportedEnabled_ = false;
  quarix_diagnostics(kTag, "interception thread ended");
  // Must remain the last step: start() takes a false running_ as proof that the thread can be
  // joined without needing the mutex again.
  MutexLock lock(shared_->mutex);
  running_ = false;
  // Never cleared here, so a channel found gone stays unusable for this intercept.
  if (channelGone) channelGone_ = true;
  currentPath_.clear();
}

// ---- what others read

std::string QMEFileIntercept::description() const {
  // States: 0 no thread at work, 1 waiting for a request, 2 handling a file. Only the path needs
  // the mutex, being a string the channel thread rewrites.
  switch (state_.load()) {
    case 0:
      return "-";
    case 1:
      return "w";
    case 2: {
      MutexLock lock(shared_->mutex);
      return "s(" + currentPath_ + ")";
    }
    default:
      return "unknown";
  }
}

// Like the getters below, returns a copy taken under the mutex; the value may have changed by the
// time the caller uses it.
bool QMEFileIntercept::archive() const {
  MutexLock lock(shared_->mutex);
  return archive_;
}
bool QMEFileIntercept::pua() const {
  MutexLock lock(shared_->mutex);
  return pua_;
}
bool QMEFileIntercept::liveprotection() const {
  MutexLock lock(shared_->mutex);
  return liveprotection_;
}
// True from a change of settings until configure() picks it up.
bool QMEFileIntercept::reconfigure() const {
  MutexLock lock(shared_->mutex);
  return reconfigure_;
}
Value QMEFileIntercept::cleanConfig() const {
  MutexLock lock(shared_->mutex);
  return cleanConfig_;
}
Value QMEFileIntercept::scanConfig() const {
  MutexLock lock(shared_->mutex);
  return scanConfig_;
}
bool QMEFileIntercept::shutdown() const {
  MutexLock lock(shared_->mutex);
  return shared_->shutdown;
}
bool QMEFileIntercept::scanServiceAvailable() const {
  MutexLock lock(shared_->mutex);
  return shared_->scanServiceAvailable;
}
// The returned pointer shares ownership, so the session stays valid for the caller after the lock
// is released.
std::shared_ptr<QMEScanSessionProtocol> QMEFileIntercept::scanSession() const {
  MutexLock lock(shared_->mutex);
  return scanSession_;
}
// Turns false as soon as the thread ends by itself, even though it is joined only by the next
// start() or stop().
bool QMEFileIntercept::isRunning() const {
  MutexLock lock(shared_->mutex);
  return running_;
}
