#include "platform/xpc/Runtime.h"

#include <condition_variable>
#include <unordered_map>

namespace platform::xpc::detail {

namespace {

struct DeliveryPool {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> work;
  std::size_t idle = 0;

  void execute(std::function<void()> item) {
    std::unique_lock lock(mutex);
    work.push_back(std::move(item));
    if (idle >= work.size()) {
      wake.notify_one();
      return;
    }
    // Every thread is busy: grow. Threads never end; the pool lives as long
    // as the process, so they may be detached.
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex);
    while (true) {
      ++idle;
      wake.wait(lock, [this] { return !work.empty(); });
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
  std::mutex mutex;
  std::unordered_map<const void*, std::shared_ptr<void>> objects;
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
  std::lock_guard lock(mutex_);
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
      std::lock_guard lock(mutex_);
      if (work_.empty()) {
        scheduled_ = false;
        runner_ = std::thread::id{};
        return;
      }
      item = std::move(work_.front());
      work_.pop_front();
    }
    item();
  }
}

void retainActive(const std::shared_ptr<void>& object) {
  auto& set = activeSet();
  std::lock_guard lock(set.mutex);
  set.objects.emplace(object.get(), object);
}

void releaseActive(const void* object) {
  std::shared_ptr<void> released;
  auto& set = activeSet();
  {
    std::lock_guard lock(set.mutex);
    auto it = set.objects.find(object);
    if (it == set.objects.end()) return;
    released = std::move(it->second);
    set.objects.erase(it);
  }
  // `released` ends here, outside the lock: the object's destructor may
  // release others.
}

}  // namespace platform::xpc::detail
