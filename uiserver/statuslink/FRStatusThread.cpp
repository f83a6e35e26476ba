/*
 * Watches the update daemon from one thread: it connects, sends a status request, hands the
 * reply's body over and sends that body back as the next request, until the connection fails and
 * it connects again. stop() wakes the thread from a socket wait, a retry pause or the hand-over
 * gate before joining it.
 */
#include "uiserver/statuslink/FRStatusThread.h"

#include <sys/socket.h>

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "uiserver/statuslink/FRLink.h"

namespace uiserver {

namespace fp = frprotocol;

namespace {

// Failed attempts before the daemon counts as not coming up.
constexpr int kAttemptsBeforeNotRunning = 300;

class OneSecondSleeper : public FRRetrySleeper {
 public:
  bool pause() override {
    platform::MutexLock lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!interrupted_ && std::chrono::steady_clock::now() < until) woken_.waitUntil(mutex_, until);
    return !interrupted_;
  }
  void interrupt() override {
    platform::MutexLock lock(mutex_);
    // Stays set, so an interrupt that comes before a pause makes that pause return false without
    // waiting.
    interrupted_ = true;
    woken_.notifyAll();
  }

 private:
  platform::Mutex mutex_;
  platform::CondVar woken_;
  bool interrupted_ QX_GUARDED_BY(mutex_) = false;
};

}  // namespace

std::unique_ptr<FRRetrySleeper> oneSecondSleeper() { return std::make_unique<OneSecondSleeper>(); }

bool updateDaemonBundleExists() {
  std::error_code error;
  return std::filesystem::exists(platform::systemPath(fp::kFRRefreshBundle), error);
}

FRStatusThread::FRStatusThread(FRStatusHandOver& handOver, Options options)
    : handOver_(handOver), options_(std::move(options)) {}

FRStatusThread::~FRStatusThread() { stop(); }

void FRStatusThread::start() {
  if (thread_.joinable()) return;
  ignoreBrokenPipes();
  thread_ = std::thread([this] { frStatusThread(); });
}

void FRStatusThread::stop() {
  // The flag goes first: setSocket stores the descriptor and then checks the flag under the same
  // lock, so whichever side locks second shuts the socket down.
  stopping_ = true;
  {
    platform::MutexLock lock(socketLock_);
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  }
  options_.sleeper->interrupt();
  handOver_.open();
  if (thread_.joinable()) thread_.join();
}

void FRStatusThread::setSocket(int fd) {
  platform::MutexLock lock(socketLock_);
  socket_ = fd;
  // A stop between the connect and this store still ends the watch.
  if (fd >= 0 && stopping_) ::shutdown(fd, SHUT_RDWR);
}

platform::UniqueFd FRStatusThread::initFRStatusSocketForUpdate(bool count) {
  int failures = 0;
  bool reported = false;
  while (!stopping_) {
    platform::UniqueFd fd = connectToUpdateDaemonSocket();
    if (fd) return fd;
    // The bundle is looked for only from the 300th failure on, then at each later one until it is
    // found; the report goes out once per call.
    if (count && !reported && ++failures >= kAttemptsBeforeNotRunning && options_.bundleExists()) {
      handOver_.send(notRunningRecord());
      reported = true;
    }
    if (!options_.sleeper->pause()) break;
  }
  return {};
}

void FRStatusThread::frStatusThread() {
  fp::FRSocketMessage request = statusRequest(notRunningRecord());
  bool lastWasRestarting = false;
  platform::UniqueFd fd = initFRStatusSocketForUpdate(true);
  while (!stopping_) {
    setSocket(fd.get());
    fp::FRSocketMessage reply{};
    while (!stopping_ && writeFRMessage(fd.get(), request, kFRNoDeadline) &&
           readFRMessage(fd.get(), reply, kFRNoDeadline)) {
      lastWasRestarting = reply.status.state == fp::kFRStateRestarting;
      handOver_.send(reply.status);
      request.status = reply.status;
    }
    // Withdrawn before the close, so stop() cannot shut down a descriptor number that has since
    // been reused.
    setSocket(-1);
    fd.reset();
    if (stopping_) break;
    if (!lastWasRestarting) handOver_.send(notRunningRecord());
    // Counts only after a restart: after any other loss the not-running record has just been sent.
    fd = initFRStatusSocketForUpdate(lastWasRestarting);
    // The rest keeps the last body, so the daemon answers at once.
    request.status.state = fp::kFRStateUnknown;
  }
}

}  // namespace uiserver
