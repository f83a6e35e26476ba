#include "platform/ipc/Acceptor.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/asl/Asl.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/SocketLog.h"

namespace platform::ipc {

namespace {

bool isShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

// What the loop's callbacks share with the handle; they hold it weakly.
struct Acceptor::Shared : std::enable_shared_from_this<Shared> {
  RunLoop& loop;
  const int listener;
  const std::string what;
  const std::function<bool(UniqueFd)> onAccept;

  Mutex mutex;
  Watch watch QX_GUARDED_BY(mutex);
  Timer resume QX_GUARDED_BY(mutex);
  bool stopped QX_GUARDED_BY(mutex) = false;
  // The loop's thread only.
  bool inShortage = false;
  // Closed to make room for the log line when descriptors run out.
  UniqueFd spare{::open("/dev/null", O_RDONLY | O_CLOEXEC)};

  Shared(RunLoop& l, int fd, std::string w, std::function<bool(UniqueFd)> f)
      : loop(l), listener(fd), what(std::move(w)), onAccept(std::move(f)) {
    openSocketLog();
  }

  bool watchListener() QX_EXCLUDES(mutex) {
    std::weak_ptr<Shared> weak = weak_from_this();
    Watch made;
    try {
      made = loop.watchReadable(listener, [weak] {
        if (auto self = weak.lock()) self->acceptAll();
      });
    } catch (const std::system_error& error) {
      errno = error.code().value();
      return false;
    }
    MutexLock lock(mutex);
    if (!stopped) watch = std::move(made);
    return true;  // a stopped acceptor's watch is cancelled on return
  }

  // Loop thread.
  void acceptAll() {
    while (true) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (isShortage(errno)) pause(errno);
        return;  // EAGAIN: all taken; anything else: the next readiness retries
      }
      bool taken = false;
      try {
        taken = onAccept(UniqueFd(fd));
      } catch (...) {
        taken = true;  // the owner's failure is about that connection alone
      }
      if (!taken) {
        pause(EMFILE);
        return;
      }
      inShortage = false;
    }
  }

  // Loop thread: stops watching for a moment, then tries again.
  void pause(int error) {
    if (!inShortage) {
      inShortage = true;
      spare.reset();
      logSocketEvent(ASL_LEVEL_ERR,
                     "Out of file descriptors (%s): accepting connections on %s pauses and resumes by itself",
                     std::strerror(error), what.c_str());
      spare.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    std::weak_ptr<Shared> weak = weak_from_this();
    Watch paused;
    {
      MutexLock lock(mutex);
      if (stopped) return;
      paused = std::move(watch);  // this callback cancelling itself does not wait
      resume = loop.addTimer(std::chrono::duration_cast<Clock::duration>(kPause), false, [weak] {
        auto self = weak.lock();
        if (self && !self->watchListener()) self->pause(errno);
      });
    }
  }

  void stop() QX_EXCLUDES(mutex) {
    Watch w;
    Timer t;
    {
      MutexLock lock(mutex);
      stopped = true;
      w = std::move(watch);
      t = std::move(resume);
    }
    w.cancel();
    t.invalidate();
  }
};

Acceptor::Acceptor(RunLoop& loop, int listener, std::string what, std::function<bool(UniqueFd)> onAccept)
    : shared_(std::make_shared<Shared>(loop, listener, std::move(what), std::move(onAccept))) {}

Acceptor::~Acceptor() { stop(); }

bool Acceptor::start() { return shared_->watchListener(); }

void Acceptor::stop() { shared_->stop(); }

}  // namespace platform::ipc
