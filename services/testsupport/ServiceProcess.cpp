/*
 * Starts service programs for tests and waits until they can be reached. A service runs under a
 * guard program, which is given the service's path and arguments; stop() ends it, and the
 * destructor calls stop(). waitForService() turns the client helper's asynchronous connection into
 * a blocking yes or no.
 */
#include "services/testsupport/ServiceProcess.h"

#include <csignal>
#include <memory>
#include <thread>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"

namespace servicestest {

namespace {

// The path becomes the guard's first argument: "/x" with {"a"} gives {"/x", "a"}.
std::vector<std::string> guarded(const std::string& path, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), path);
  return arguments;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::string& path, std::vector<std::string> arguments)
    : StandInProcess(QUARIX_ORPHAN_GUARD_PATH, guarded(path, std::move(arguments))) {}

ServiceProcess::~ServiceProcess() { stop(); }

void ServiceProcess::stop() {
  // There is no process to signal; to kill(2) a pid of zero or below would mean a group of
  // processes.
  if (pid() <= 0) return;
  signal(SIGTERM);
  // A service that ignores SIGTERM for 20 seconds is killed, so a test can't hang here.
  if (!waitForExit(std::chrono::seconds(20))) kill();
}

std::string serviceManagerPath() { return QUARIX_SERVICE_MANAGER_PROGRAM; }
std::string cleanDPath() { return QUARIX_CLEAND_PROGRAM; }
std::string quarantinePath() { return QUARIX_QUARANTINE_PROGRAM; }
std::string execInfoPath() { return QUARIX_EXECINFO_PROGRAM; }
std::string unsignedPeerPath() { return QUARIX_UNSIGNED_PEER_PROGRAM; }

bool waitForService(const std::string& name) {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  struct Seen {
    platform::Mutex mutex;
    platform::CondVar cond;
    bool connected QX_GUARDED_BY(mutex) = false;
  };
  // Shared with the handler, which may still be called after this function has given up and
  // returned.
  auto seen = std::make_shared<Seen>();
  helper->connectService(name, platform::xpc::Interface::withProtocol("any", {}),
                         [seen](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           // No proxy means no connection yet; the wait goes on.
                           if (!proxy) return;
                           platform::MutexLock lock(seen->mutex);
                           seen->connected = true;
                           seen->cond.notifyAll();
                         });
  bool connected = false;
  {
    platform::MutexLock lock(seen->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Tests the flag again after each wake-up, as a condition variable may wake without cause.
    // waitUntil returns false at the deadline.
    while (!seen->connected && seen->cond.waitUntil(seen->mutex, deadline)) {
    }
    connected = seen->connected;
  }
  // Done after the lock is released, because the handler takes the same mutex.
  helper->disconnectService(name);
  return connected;
}

}  // namespace servicestest
