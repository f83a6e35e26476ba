#include "testing/standin/CommandInput.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/core/Mutex.h"

namespace testkit {

struct CommandInput::Shared {
  platform::Mutex mutex;
  platform::RunLoop* loop QX_GUARDED_BY(mutex) = nullptr;  // null once the input is destroyed
  std::function<void(const std::string&)> onLine;
  std::function<void()> onEnd;

  bool live() {
    platform::MutexLock lock(mutex);
    return loop != nullptr;
  }
  // Reader thread: runs `work` on the loop unless the input is gone (then,
  // or by the time the loop gets to it).
  void hand(std::function<void()> work) {
    platform::MutexLock lock(mutex);
    if (!loop) return;
    loop->post([this, work = std::move(work)] {
      if (live()) work();
    });
  }
};

CommandInput::CommandInput(platform::RunLoop& loop, std::function<void(const std::string&)> onLine,
                           std::function<void()> onEnd)
    : shared_(std::make_shared<Shared>()) {
  {
    platform::MutexLock lock(shared_->mutex);
    shared_->loop = &loop;
  }
  shared_->onLine = std::move(onLine);
  shared_->onEnd = std::move(onEnd);
  // The thread may stay blocked in read() until the process ends; it holds
  // only the shared state, which tells it when nobody listens any more.
  std::thread([shared = shared_] {
    std::string pending;
    char buffer[4096];
    while (true) {
      const auto n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        shared->hand([shared, line] { shared->onLine(line); });
      }
    }
    shared->hand([shared] { shared->onEnd(); });
  }).detach();
}

CommandInput::~CommandInput() {
  platform::MutexLock lock(shared_->mutex);
  shared_->loop = nullptr;
}

}  // namespace testkit
