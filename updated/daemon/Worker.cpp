/*
 * Runs update jobs in order on a serial queue and carries the statuses a job reports to the main
 * loop, where the sink applies them while the worker thread blocks for the answer. The two threads
 * meet in a shared channel whose mutex guards the closed flag and the pending reply. Teardown
 * closes the channel before dropping the queue, because a worker still waiting for an answer could
 * not finish.
 */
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
    if (job.resume) {
      cycle_.watchInstallation(job, *this);
    } else if (job.mode != 0 && !networkAvailable(network_)) {
      // Apart from a resume, only mode 0 goes ahead without a network.
      update(nullptr);
    } else {
      cycle_.perform(job, *this);
    }
  } catch (const std::exception& e) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update job ended by an exception: %s", e.what());
  } catch (...) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update job ended by an exception");
  }
}

bool Worker::update(const frprotocol::FRStatusRecord* status) {
  auto reply = std::make_shared<Reply>();
  const std::shared_ptr<Channel> channel = channel_;
  {
    platform::MutexLock lock(channel->mutex);
    if (channel->closed) return true;
    channel->pending = reply;
  }
  std::optional<frprotocol::FRStatusRecord> copy;
  if (status) copy = *status;
  StatusSink* sink = &sink_;
  const bool posted = main_.post([channel, reply, copy, sink] {
    {
      platform::MutexLock lock(channel->mutex);
      if (channel->closed || channel->pending != reply) return;
    }
    // Closing happens on this same thread, so the sink outlives the call.
    bool abort = true;
    // If the sink throws, abort keeps its initial true, so the job is told to stop.
    try {
      abort = sink->applyStatus(copy ? &*copy : nullptr);
    } catch (const std::exception& e) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Applying a status failed: %s", e.what());
    } catch (...) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Applying a status failed");
    }
    platform::MutexLock lock(channel->mutex);
    reply->abort = abort;
    channel->answered.notifyAll();
  });
  platform::MutexLock lock(channel->mutex);
  // The wait tests whether an answer exists, not whether it is true; a refused post would never
  // bring one.
  if (!posted) reply->abort = true;
  while (!reply->abort) channel->answered.wait(channel->mutex);
  channel->pending.reset();
  return *reply->abort;
}

void Worker::stop() { stopping_ = true; }

void Worker::close() {
  platform::MutexLock lock(channel_->mutex);
  channel_->closed = true;
  // Frees a worker blocked in update, but keeps an answer already given.
  if (channel_->pending && !channel_->pending->abort) channel_->pending->abort = true;
  channel_->answered.notifyAll();
}

void Worker::destroy() {
  stop();
  close();
  queue_.reset();
}

}  // namespace refresh
