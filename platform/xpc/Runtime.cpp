#include "platform/xpc/Runtime.h"

#include <exception>
#include <unordered_map>

#include "platform/asl/Asl.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/SocketLog.h"

namespace platform::xpc::detail {

namespace {

// Threads: `execute` from any thread; the pool's own threads serve.
struct DeliveryPool {
  Mutex mutex;
  CondVar wake;
  std::deque<std::function<void()>> work QX_GUARDED_BY(mutex);
  std::size_t idle QX_GUARDED_BY(mutex) = 0;

  void execute(std::function<void()> item) {
    MutexLock lock(mutex);
    work.push_back(std::move(item));
    if (idle >= work.size()) {
      wake.notifyOne();
      return;
    }
    // Every thread is busy: grow. Threads never end; the pool lives as long
    // as the process, so they may be detached.
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    MutexLock lock(mutex);
    while (true) {
      ++idle;
      while (work.empty()) wake.wait(mutex);
      --idle;
      auto item = std::move(work.front());
      work.pop_front();
      lock.unlock();
      item();
      item = nullptr;
      lock.lock();
    }
  }
};

// Process-lifetime objects: their threads run until the process ends, so they
// are never destroyed (destroying them at exit would pull state from under
// threads that are still running).
DeliveryPool& deliveryPool() {
  static DeliveryPool* pool = new DeliveryPool;
  return *pool;
}

struct IoThread {
  RunLoop loop;
  IoThread() {
    std::thread([this] { loop.run(); }).detach();
  }
};

struct ActiveSet {
  Mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<void>> objects QX_GUARDED_BY(mutex);
};

ActiveSet& activeSet() {
  static ActiveSet* set = new ActiveSet;
  return *set;
}

}  // namespace

RunLoop& ioLoop() {
  static IoThread* thread = new IoThread;
  return thread->loop;
}

void runOnDeliveryThread(std::function<void()> work) { deliveryPool().execute(std::move(work)); }

void DeliveryQueue::async(std::function<void()> work) {
  MutexLock lock(mutex_);
  work_.push_back(std::move(work));
  if (scheduled_) return;
  scheduled_ = true;
  runOnDeliveryThread([self = shared_from_this()] { self->drain(); });
}

void DeliveryQueue::drain() {
  runner_ = std::this_thread::get_id();
  while (true) {
    std::function<void()> item;
    {
      MutexLock lock(mutex_);
      if (work_.empty()) {
        scheduled_ = false;
        runner_ = std::thread::id{};
        return;
      }
      item = std::move(work_.front());
      work_.pop_front();
    }
    // A handler that fails must not take the delivery thread, and every
    // queue it serves, with it.
    try {
      item();
    } catch (const std::exception& error) {
      ipc::logSocketEvent(ASL_LEVEL_ERR, "A handler on %s failed: %s", label_.c_str(), error.what());
    } catch (...) {
      ipc::logSocketEvent(ASL_LEVEL_ERR, "A handler on %s failed", label_.c_str());
    }
  }
}

void retainActive(const std::shared_ptr<void>& object) {
  auto& set = activeSet();
  MutexLock lock(set.mutex);
  set.objects.emplace(object.get(), object);
}

void releaseActive(const void* object) {
  std::shared_ptr<void> released;
  auto& set = activeSet();
  {
    MutexLock lock(set.mutex);
    auto it = set.objects.find(object);
    if (it == set.objects.end()) return;
    released = std::move(it->second);
    set.objects.erase(it);
  }
  // `released` ends here, outside the lock: the object's destructor may
  // release others.
}

}  // namespace platform::xpc::detail
