#pragma once

// Test support of the vendor road: the worker's hand-over as a test sees it.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/core/Mutex.h"
#include "updated/daemon/UpdateCycle.h"

namespace vendortest {

namespace fp = frprotocol;

// The worker's hand-over: each record kept, an answer chosen by the test,
// and calls that overlap counted.
class HandOver : public refresh::WorkerContext {
 public:
  bool update(const fp::FRStatusRecord* status) override {
    platform::MutexLock lock(mutex_);
    if (++inside_ > 1) overlapped_ = true;
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
    --inside_;
    records_.push_back(*status);
    return abortWhen && abortWhen(*status, records_.size());
  }
  bool stopRequested() const override { return stopping; }

  std::vector<fp::FRStatusRecord> records() const {
    platform::MutexLock lock(mutex_);
    return records_;
  }
  std::vector<int> states() const {
    std::vector<int> seen;
    for (const auto& record : records()) seen.push_back(record.state);
    return seen;
  }
  bool overlapped() const {
    platform::MutexLock lock(mutex_);
    return overlapped_;
  }
  // (record, its number from 1); set before the download starts.
  std::function<bool(const fp::FRStatusRecord&, size_t)> abortWhen;
  std::atomic<bool> stopping{false};

 private:
  mutable platform::Mutex mutex_;
  std::vector<fp::FRStatusRecord> records_ QX_GUARDED_BY(mutex_);
  int inside_ QX_GUARDED_BY(mutex_) = 0;
  bool overlapped_ QX_GUARDED_BY(mutex_) = false;
};

}  // namespace vendortest
