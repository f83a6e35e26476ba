#include "updated/daemon/Worker.h"

#include <exception>

#include "foundation/logger/Logger.h"
#include "updated/daemon/NetworkKeys.h"

namespace refresh {

Worker::Worker(platform::RunLoop& main, StatusSink& sink, const platform::NetworkState& network,
               UpdateCycle& cycle)
    : main_(main.ref()), sink_(sink), network_(network), cycle_(cycle) {}

Worker::~Worker() { destroy(); }

void Worker::init() { queue_ = std::make_unique<platform::SerialQueue>("com.quarix.autoupdate.worker"); }

bool Worker::post(UpdateJob job) {
  if (!queue_ || stopping_) return false;
  queue_->async([this, job = std::move(job)] { run(job); });
  return true;
}

void Worker::run(const UpdateJob& job) {
  if (stopping_) return;
  try {
    quarixlogger_open("QMEAutoUpdate Worker", "com.quarix.deskguard");
    if (job.resume) {
      cycle_.watchInstallation(job, *this);
    } else if (job.mode != 0 && !networkAvailable(network_)) {
      update(nullptr);
    } else {
      cycle_.perform(job, *this);
    }
  } catch (const std::exception& e) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update job ended by an exception: %s", e.what());
  } catch (...) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update job ended by an exception");
  }
  quarixlogger_close();
}

bool Worker::update(const frprotocol::FRStatusRecord* status) {
  auto reply = std::make_shared<Reply>();
  {
    platform::MutexLock lock(mutex_);
    if (closed_) return true;
    pending_ = reply;
  }
  std::optional<frprotocol::FRStatusRecord> copy;
  if (status) copy = *status;
  const bool posted = main_.post([this, reply, copy] {
    bool abort = true;
    {
      platform::MutexLock lock(mutex_);
      if (closed_ || pending_ != reply) return;
    }
    try {
      abort = sink_.applyStatus(copy ? &*copy : nullptr);
    } catch (const std::exception& e) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Applying a status failed: %s", e.what());
    } catch (...) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Applying a status failed");
    }
    platform::MutexLock lock(mutex_);
    reply->abort = abort;
    answered_.notifyAll();
  });
  platform::MutexLock lock(mutex_);
  if (!posted) reply->abort = true;
  while (!reply->abort) answered_.wait(mutex_);
  pending_.reset();
  return *reply->abort;
}

void Worker::stop() { stopping_ = true; }

void Worker::close() {
  platform::MutexLock lock(mutex_);
  closed_ = true;
  if (pending_ && !pending_->abort) pending_->abort = true;
  answered_.notifyAll();
}

void Worker::destroy() {
  stop();
  close();
  queue_.reset();
}

}  // namespace refresh
