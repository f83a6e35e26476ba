/*
 * Carries signals from the handler to ordinary code through one pipe for the whole process. Adding
 * the first watch of a signal creates the pipe if needed and installs the handler, which writes
 * the signal number as one byte. A loop that finds the read end ready calls dispatchPending, which
 * turns each byte into deliver calls. The mutex guards the read end and the lists, while the
 * handler takes no lock and uses only the atomic write end.
 */
#include "platform/runloop/SignalHub.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <vector>

#include "platform/core/Mutex.h"

namespace platform::runloopdetail {

namespace {

// Written by the handler, so a plain atomic integer that never changes once set.
std::atomic<int> gPipeWriteEnd{-1};

extern "C" void catchSignal(int signo) {
  // The handler may interrupt code that is about to look at errno, so a failed write must not
  // change it.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signo);
  const int fd = gPipeWriteEnd.load(std::memory_order_relaxed);
  // A full pipe drops the signal: thousands of the same signal unread say no more than one.
  if (fd >= 0) [[maybe_unused]]
    auto written = ::write(fd, &number, 1);
  errno = saved;
}

}  // namespace

struct SignalHub::Registration {
  int signo = 0;
  Deliver deliver;
};

struct SignalHub::Impl {
  Mutex mutex;
  int readEnd QX_GUARDED_BY(mutex) = -1;
  struct Watched {
    std::vector<std::shared_ptr<Registration>> registrations;
    struct sigaction previous {};
  };
  std::array<Watched, NSIG> signals QX_GUARDED_BY(mutex);

  int ensurePipe() QX_REQUIRES(mutex) {
    if (readEnd >= 0) return readEnd;
    int ends[2];
    // Non-blocking at both ends: the handler must not hang on a full pipe, and dispatchPending
    // must get an error and not wait when the pipe is empty.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
      throw std::system_error(errno, std::generic_category(), "signal pipe");
    readEnd = ends[0];
    gPipeWriteEnd.store(ends[1]);
    return readEnd;
  }
};

SignalHub& SignalHub::shared() {
  static SignalHub hub;
  return hub;
}

SignalHub::Impl& SignalHub::impl() {
  // Never destroyed: a signal may arrive while static objects are torn down.
  static Impl* const state = [] {
    static std::aligned_storage_t<sizeof(Impl), alignof(Impl)> storage;
    return ::new (&storage) Impl();
  }();
  return *state;
}

int SignalHub::pipeReadEnd() {
  Impl& hub = impl();
  MutexLock lock(hub.mutex);
  return hub.ensurePipe();
}

std::shared_ptr<SignalHub::Registration> SignalHub::add(int signo, Deliver deliver) {
  if (signo <= 0 || signo >= NSIG) throw std::system_error(EINVAL, std::generic_category(), "signal number");
  Impl& hub = impl();
  auto registration = std::make_shared<Registration>();
  registration->signo = signo;
  registration->deliver = std::move(deliver);
  MutexLock lock(hub.mutex);
  // The pipe comes before the handler, so that a signal caught at once has somewhere to go.
  hub.ensurePipe();
  auto& watched = hub.signals[static_cast<std::size_t>(signo)];
  // Only the first watch saves the earlier action. Saving again for a second one would store our
  // own handler as the action to restore.
  if (watched.registrations.empty()) {
    struct sigaction action {};
    action.sa_handler = catchSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(signo, &action, &watched.previous) != 0)
      throw std::system_error(errno, std::generic_category(), "sigaction");
  }
  watched.registrations.push_back(registration);
  return registration;
}

void SignalHub::remove(const std::shared_ptr<Registration>& registration) {
  if (!registration) return;
  Impl& hub = impl();
  MutexLock lock(hub.mutex);
  auto& watched = hub.signals[static_cast<std::size_t>(registration->signo)];
  auto& list = watched.registrations;
  for (auto it = list.begin(); it != list.end(); ++it) {
    // A registration that is no longer listed matches nothing, so removing it twice changes
    // nothing.
    if (*it != registration) continue;
    list.erase(it);
    if (list.empty()) ::sigaction(registration->signo, &watched.previous, nullptr);
    return;
  }
}

void SignalHub::dispatchPending() {
  Impl& hub = impl();
  int fd;
  {
    MutexLock lock(hub.mutex);
    fd = hub.readEnd;
  }
  if (fd < 0) return;
  unsigned char numbers[64];
  while (true) {
    const auto n = ::read(fd, numbers, sizeof numbers);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (long i = 0; i < n; ++i) {
      std::vector<std::shared_ptr<Registration>> targets;
      {
        MutexLock lock(hub.mutex);
        // The copy shares ownership, so a registration removed during delivery stays alive, though
        // it may still get this one signal.
        targets = hub.signals[numbers[i]].registrations;
      }
      // Delivered outside the lock: a watch may be removed from its callback's loop meanwhile.
      for (const auto& target : targets) target->deliver(numbers[i]);
    }
    // Less than a full buffer means the pipe was emptied; exactly 64 bytes may have more behind
    // them, so the loop reads again.
    if (static_cast<std::size_t>(n) < sizeof numbers) return;
  }
}

}  // namespace platform::runloopdetail
