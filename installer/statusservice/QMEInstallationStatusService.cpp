/*
 * Serves the state and progress of a deployer run to other processes from a thread of its own.
 * startServer launches that thread, which registers the name, announces it and runs a loop until a
 * shutdown is asked for. The starting thread follows along through waitForSetUp and
 * waitForServiceCompletion, which sleep on one condition variable until flags under the mutex
 * change. Remote calls pass a check of the caller's user before they reach the controller. An
 * object serves once: after its thread has ended it cannot be started again.
 */
#include "installer/statusservice/QMEInstallationStatusService.h"

#include <unistd.h>

#include <array>
#include <cstdlib>

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "foundation/distobj/RemoteProtocol.h"
#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "platform/codec/Hex.h"
#include "platform/ipc/Exception.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Random.h"
#include "platform/system/ThreadName.h"

std::atomic<bool> gDoLogCommunications{false};

namespace {

constexpr const char kThreadName[] = "status server thread";
constexpr const char kGetCurrentState[] = "getCurrentState";
constexpr const char kGetProgress[] = "getProgress";
constexpr const char kShutdownService[] = "shutdownService";

// The wizards' side knows the protocol by name.
[[maybe_unused]] const RemoteProtocol& gProtocol = registerRemoteProtocol(
    {kQMEInstallationStatusProtocol, {{kGetCurrentState, false}, {kGetProgress, false}, {kShutdownService, true}}});

}  // namespace

const RemoteProtocol& installationStatusProtocol() { return gProtocol; }

QMEInstallationStatusService::QMEInstallationStatusService(std::string serviceName, QMEInstallController& controller)
    : serviceName_(std::move(serviceName)), controller_(controller) {}

// The stop must come before the join, or a loop still serving would block it for ever. A service
// that was never started has no thread to join.
QMEInstallationStatusService::~QMEInstallationStatusService() {
  shutdownStatusServer();
  if (statusServerThread_.joinable()) statusServerThread_.join();
}

std::string QMEInstallationStatusService::makeServiceName() {
  // 16 random bytes become 32 hexadecimal digits after the prefix.
  std::array<std::uint8_t, 16> bytes{};
  platform::fillRandom(bytes);
  return kQMEInstallationStatusServicePrefix + platform::hexEncode(bytes);
}

bool QMEInstallationStatusService::isServedPeer(uid_t uid) {
  if (uid == 0 || uid == ::getuid()) return true;
  // pkexec names the user it acts for; the deployer's environment is its own.
  const char* pkexec = std::getenv("PKEXEC_UID");
  // Without PKEXEC_UID only root and the process's own real user are served.
  if (pkexec == nullptr || *pkexec == '\0') return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(pkexec, &end, 10);
  // The whole text must be a number: "1000x" stops at the "x" and is refused, although its value
  // was read as 1000.
  return *end == '\0' && value == uid;
}

void QMEInstallationStatusService::startServer() {
  platform::MutexLock lock(mutex_);
  // The flag is never cleared, so a second call does nothing, even after the service has ended.
  if (threadStarted_) return;
  threadStarted_ = true;
  statusServerThread_ = std::thread([this] { startStatusService(); });
}

bool QMEInstallationStatusService::waitForSetUp() {
  platform::MutexLock lock(mutex_);
  while (threadStarted_ && !setUpEnded_) condition_.wait(mutex_);
  // serviceStarted_ is set before the thread reports the end of set-up, so the answer is settled
  // here. It stays true after the service has ended.
  return serviceStarted_.load();
}

void QMEInstallationStatusService::stateUpdatedNotification() {
  // Before registration there is no service for a wizard to ask, so the change is not posted. The
  // notification does not carry the state; a receiver fetches it with getCurrentState.
  if (!serviceStarted_.load()) return;
  if (gDoLogCommunications)
    QUARIX_INSTALLER_LOG("install debug",
                         "----- <%s>[QMEInstallationStatusService stateUpdatedNotification]\n\tposting %s to object: %s",
                         kThreadName, kQMEInstallationStatusUpdatedNotification,
                         controller_.postingNotificationId().c_str());
  platform::DistributedNotificationCenter::shared().post(kQMEInstallationStatusUpdatedNotification,
                                                         controller_.postingNotificationId());
}

// More than a getter: it may correct the controller. If the main work has ended while the state is
// still an active one, such as 15, the state becomes 1, so a wizard does not wait for a run that
// is over.
int QMEInstallationStatusService::getCurrentState() {
  const int state = controller_.installerState();
  if (gDoLogCommunications)
    QUARIX_INSTALLER_LOG("install debug", "----- <%s>[QMEInstallationStatusService getCurrentState] >>> %s (%d)",
                         kThreadName, getNameForState(state), state);
  if (!isCompletionState(static_cast<unsigned>(state)) && controller_.mainThreadComplete()) {
    QUARIX_INSTALLER_LOG("install error",
                         "Internal error. The current state is an active state but the main thread has completed.");
    // This calls the controller's observer on the current thread, so with the deployer's observer
    // set a remote query can itself post a state notification.
    controller_.setInstallerState(1);
  }
  // Read again so that the caller gets the corrected state.
  return controller_.installerState();
}

// May be called from the deployer's thread or, through shutdownService, from the loop's own
// thread. It only asks for the end and does not wait for it; the destructor's join does that.
void QMEInstallationStatusService::shutdownStatusServer() {
  QUARIX_INSTALLER_LOG("install debug", "Setting exit condition for the main run loop");
  platform::MutexLock lock(mutex_);
  runLoopShouldKeepRunning_ = false;
  // The loop ends its current run; a shutdown before set-up has ended is
  // kept, so the loop never starts.
  loop_.post([] { platform::RunLoop::current().stop(); });
  // Wakes waitForServiceCompletion, which looks at the flag set above.
  condition_.notifyAll();
}

bool QMEInstallationStatusService::waitForServiceCompletion(std::chrono::steady_clock::duration limit) {
  platform::MutexLock lock(mutex_);
  QUARIX_INSTALLER_LOG("install debug", "self.runLoopShouldKeepRunning = %d", runLoopShouldKeepRunning_ ? 1 : 0);
  // Fixed once, so wake-ups that do not end the wait do not lengthen it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A requested shutdown ends the wait as well as an ended loop, so the thread may still be
  // finishing when this returns true.
  while (threadStarted_ && !loopEnded_ && runLoopShouldKeepRunning_)
    if (!condition_.waitUntil(mutex_, deadline)) return false;
  return true;
}

// The handlers keep `this`, which holds because the destructor joins the thread that owns the
// server. A new handler must call served first, as these do. Cancelling is left out of the table,
// so a remote client cannot stop the run.
platform::ipc::SelectorTable QMEInstallationStatusService::selectors() {
  using platform::ipc::CallContext;
  using platform::Value;
  // The tokens every local process can derive prove nothing: the caller's
  // user decides.
  auto served = [](const CallContext& context) {
    // Throwing leaves the handler before it reads or changes anything.
    if (!isServedPeer(context.peer.uid))
      throw platform::ipc::Exception("NSInvalidArgumentException",
                                     "the installation status is served to the user who started the deployer only");
  };
  platform::ipc::SelectorTable table;
  table.add(kGetCurrentState, [this, served](const std::vector<Value>&, const CallContext& context) {
    served(context);
    return Value(getCurrentState());
  });
  table.add(kGetProgress, [this, served](const std::vector<Value>&, const CallContext& context) {
    served(context);
    return Value(getProgress());
  });
  table.add(kShutdownService, [this, served](const std::vector<Value>&, const CallContext& context) {
    served(context);
    // Runs on the loop's own thread. The stop is only posted, so this call returns normally before
    // the loop ends.
    shutdownService();
    return Value();
  });
  return table;
}

// Runs on the status thread. The server is handed back through the parameter because it must live
// as long as the caller's loop; on failure it is left null.
bool QMEInstallationStatusService::setupStatusService(platform::RunLoop& loop,
                                                      std::unique_ptr<platform::ipc::Server>& server) {
  platform::ipc::ServerOptions options;
  options.authentication = QAVConnectionAuthenticator().authentication();
  server = std::make_unique<platform::ipc::Server>(loop, selectors(), options);
  // Fails, for instance, when a live service already holds the name.
  if (!server->registerName(serviceName_)) {
    server.reset();
    QUARIX_INSTALLER_LOG("install error", "Unable to acquire a connection for the stage runner status service");
    return false;
  }
  // Started before it is announced, so a state change right after the
  // announcement is never lost.
  serviceStarted_.store(true);
  if (gDoLogCommunications)
    QUARIX_INSTALLER_LOG("install debug",
                         "----- <%s>[QMEInstallationStatusService setupStatusService]\n\tposting %s to object: %s with "
                         "serviceName: %s",
                         kThreadName, kQMEInstallationStatusServiceStartedNotification,
                         controller_.postingNotificationId().c_str(), serviceName_.c_str());
  platform::Dictionary info;
  // The name has a random part, so a wizard can learn it only from this announcement.
  info.set(kQMEInstallationStatusServiceName, serviceName_);
  platform::DistributedNotificationCenter::shared().post(kQMEInstallationStatusServiceStartedNotification,
                                                         controller_.postingNotificationId(), info);
  return true;
}

// Run on each way out of the thread, after an exception too. It sets every flag a waiter looks at;
// without setUpEnded_ an exception during set-up would leave waitForSetUp asleep for ever.
void QMEInstallationStatusService::endService() {
  platform::MutexLock lock(mutex_);
  runLoopShouldKeepRunning_ = false;
  setUpEnded_ = true;
  loopEnded_ = true;
  loop_ = platform::RunLoopRef();
  condition_.notifyAll();
}

void QMEInstallationStatusService::startStatusService() {
  platform::nameCurrentThread(kThreadName);
  quarixlogger_open("QuarixSetup", "install");
  // An exception that left the thread's function would end the whole deployer, so it is logged
  // here and only the service ends.
  try {
    platform::RunLoop loop;
    std::unique_ptr<platform::ipc::Server> server;
    const bool ready = setupStatusService(loop, server);
    bool keepRunning = false;
    {
      platform::MutexLock lock(mutex_);
      setUpEnded_ = true;
      // The loop is published and the flag read under one lock, the same that shutdownStatusServer
      // takes. A shutdown therefore either came before, and keepRunning is false, or comes after
      // and finds a loop to stop.
      if (ready) loop_ = loop.ref();
      keepRunning = ready && runLoopShouldKeepRunning_;
      condition_.notifyAll();
    }
    if (!ready) QUARIX_INSTALLER_LOG("install debug", "<%s>startStatusService >> failed to setup status server.", kThreadName);
    if (keepRunning) {
      // Runs until a shutdown stops it (a stop posted before the run ends the next one).
      loop.run();
      QUARIX_INSTALLER_LOG("install debug", "Shutting down service: %s runLoopActive:%s", serviceName_.c_str(), "NO");
    }
    {
      platform::MutexLock lock(mutex_);
      // Dropped while the loop still exists, so a late shutdown does not post to a loop that is
      // gone.
      loop_ = platform::RunLoopRef();
    }
    // The server is null when the name could not be registered.
    if (server) server->invalidate();
  } catch (const std::exception& e) {
    QUARIX_INSTALLER_LOG("install error", "The status service ended: %s", e.what());
  }
  // Outside the try block, so that it follows both a normal end and a caught exception.
  endService();
  quarixlogger_close();
}
