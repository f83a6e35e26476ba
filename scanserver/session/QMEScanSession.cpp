#include "scanserver/session/QMEScanSession.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/core/Mutex.h"
#include "scanserver/session/QMEFileHandleJob.h"
#include "scanserver/session/QMEJob.h"
#include "scanserver/session/ScanSessionConfiguration.h"
#include "scanserver/version/QMELongScanReport.h"

struct QMEScanSession::State {
  explicit State(platform::RunLoop& loop) : timers(loop) {}

  platform::RunLoop& timers;
  platform::Mutex mutex;
  platform::CondVar cond;
  bool shutdown QX_GUARDED_BY(mutex) = false;
  // No thread takes jobs any more (never started, failed or ended): jobs are
  // answered at once.
  bool closed QX_GUARDED_BY(mutex) = false;
  std::deque<std::unique_ptr<QMEJob>> queue QX_GUARDED_BY(mutex);
  std::optional<platform::Dictionary> settings QX_GUARDED_BY(mutex);
  scanning_context* scanContext QX_GUARDED_BY(mutex) = nullptr;
  double timeout QX_GUARDED_BY(mutex) = 0;

  // A session of its callers' threads: one sweep at a time, on the context
  // made for the first (the release waits here for the sweep to end).
  platform::Mutex sweepMutex QX_ACQUIRED_BEFORE(mutex);
  scanning_context here QX_GUARDED_BY(sweepMutex){};
  bool hereMade QX_GUARDED_BY(sweepMutex) = false;       // the first request came
  bool hereInitialised QX_GUARDED_BY(sweepMutex) = false;  // and `here` is to be destroyed
  // The caller whose job runs: a release on that thread (from its reply)
  // leaves the context to be destroyed once the job is done.
  std::thread::id sweeping QX_GUARDED_BY(mutex);
};

namespace {

constexpr double kLongScanDelay = 3.0;

using State = QMEScanSession::State;

void answerAborted(std::vector<std::unique_ptr<QMEJob>> jobs) {
  for (auto& job : jobs) {
    quarix_diagnostics("scan session", "aborting queued scan '%s'", job->description().c_str());
    try {
      job->respond(QAVI_E_ABORTED, nullptr);
    } catch (...) {
      // One reply's failure leaves the others to be answered.
    }
  }
}

// Takes every queued job and closes the queue.
std::vector<std::unique_ptr<QMEJob>> closeQueue(State& s) QX_REQUIRES(s.mutex) {
  std::vector<std::unique_ptr<QMEJob>> jobs;
  for (auto& job : s.queue) jobs.push_back(std::move(job));
  s.queue.clear();
  s.closed = true;
  return jobs;
}

// Nothing may end the scan thread: a job (or its reply) that throws is
// logged, and a job released unanswered answers as aborted.
void runJob(std::unique_ptr<QMEJob> job, scanning_context& context, double timeout) {
  try {
    job->scan(&context, timeout);
  } catch (const std::exception& error) {
    quarix_diagnostics("scan session", "scan of '%s' failed: %s", job->description().c_str(), error.what());
  } catch (...) {
    quarix_diagnostics("scan session", "scan of '%s' failed", job->description().c_str());
  }
  job.reset();
}

// The pending configuration, if any (true), applied to `context`.
bool applyPendingSettings(State& s, scanning_context& context) QX_REQUIRES(s.mutex) {
  if (!s.settings) return false;
  const platform::Dictionary settings = std::move(*s.settings);
  s.settings.reset();
  quarix_diagnostics("scan start", "configure with settings %s", platform::Value(settings).description().c_str());
  applyScanSessionConfiguration(context, s.timeout, settings);
  return true;
}

// Runs the job with its long-scan report, the lock released meanwhile.
void runReported(State& s, std::unique_ptr<QMEJob> job, scanning_context& context) QX_REQUIRES(s.mutex) {
  const double timeout = s.timeout;
  QMELongScanReport report(job->description(), kLongScanDelay, s.timers);
  job->setLongScanReport(&report);
  s.mutex.unlock();
  runJob(std::move(job), context, timeout);
  s.mutex.lock();
  report.mute();
}

void serve(State& s, scanning_context& context) QX_REQUIRES(s.mutex) {
  while (!s.shutdown) {
    if (applyPendingSettings(s, context)) continue;
    if (!s.queue.empty()) {
      std::unique_ptr<QMEJob> job = std::move(s.queue.front());
      s.queue.pop_front();
      runReported(s, std::move(job), context);
    } else {
      s.cond.wait(s.mutex);
    }
  }
}

void answerAborted(std::unique_ptr<QMEJob> job) {
  quarix_diagnostics("scan session", "aborting queued scan '%s'", job->description().c_str());
  job->respond(QAVI_E_ABORTED, nullptr);
}

// The context of a session of its callers' threads goes (once).
void destroyHere(State& s) QX_REQUIRES(s.sweepMutex) {
  if (!s.hereInitialised) return;
  s.hereInitialised = false;
  {
    platform::MutexLock lock(s.mutex);
    s.scanContext = nullptr;
  }
  ic_qavi_destroy(&s.here);
  quarix_diagnostics("scan end", "Ending session for qavi scan context %08x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(&s.here)));
}

void runScanThread(std::shared_ptr<State> state) {
  State& s = *state;
  scanning_context context;
  quarix_diagnostics("scan start", "started new session thread for scanning with qavi context %p",
                     static_cast<void*>(&context));
  if (ic_qavi_init(&context, 0, nullptr) < 0) {
    std::vector<std::unique_ptr<QMEJob>> jobs;
    {
      platform::MutexLock lock(s.mutex);
      jobs = closeQueue(s);
    }
    answerAborted(std::move(jobs));
  } else {
    std::vector<std::unique_ptr<QMEJob>> jobs;
    {
      platform::MutexLock lock(s.mutex);
      s.scanContext = &context;
      serve(s, context);
      jobs = closeQueue(s);
      s.scanContext = nullptr;
      ic_qavi_destroy(&context);
    }
    answerAborted(std::move(jobs));
  }
  quarix_diagnostics("scan end", "Ending session thread for qavi scan context %08x",
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(&context)));
}

}  // namespace

QMEScanSession::QMEScanSession(platform::RunLoop& timers, Threads threads)
    : threads_(threads), state_(std::make_shared<State>(timers)) {
  if (threads_ == Threads::Callers) {
    quarix_diagnostics("scan session", "scanning with qavi on the callers' threads");
    return;
  }
  quarix_diagnostics("scan session", "Starting thread for scanning with qavi");
  try {
    thread_ = std::thread(runScanThread, state_);
  } catch (const std::system_error& error) {
    quarix_diagnostics("scan session", "Failed to start the scan thread: %s", error.what());
    platform::MutexLock lock(state_->mutex);
    state_->closed = true;
  }
  quarix_diagnostics("scan session", "end of init");
}

QMEScanSession::~QMEScanSession() {
  quarix_diagnostics("scan session", "deallocating session");
  terminateThread();
}

void QMEScanSession::endHere() {
  const std::shared_ptr<State> state = state_;
  State& s = *state;
  {
    platform::MutexLock lock(s.mutex);
    if (s.scanContext) ic_qavi_abort(s.scanContext);
    s.shutdown = true;
    s.closed = true;
    // Released from its own job's reply: the job destroys the context when done.
    if (s.sweeping == std::this_thread::get_id()) return;
  }
  platform::MutexLock sweep(s.sweepMutex);
  destroyHere(s);
}

void QMEScanSession::runHere(std::unique_ptr<QMEJob> job) {
  // The job's reply may release the session: the state outlives it here.
  const std::shared_ptr<State> state = state_;
  State& s = *state;
  platform::MutexLock sweep(s.sweepMutex);
  if (!s.hereMade) {
    s.hereMade = true;
    quarix_diagnostics("scan start", "started new session for scanning with qavi context %p",
                       static_cast<void*>(&s.here));
    s.hereInitialised = ic_qavi_init(&s.here, 0, nullptr) >= 0;
    platform::MutexLock lock(s.mutex);
    if (s.hereInitialised && !s.shutdown)
      s.scanContext = &s.here;
    else
      s.closed = true;
  }
  {
    platform::MutexLock lock(s.mutex);
    if (!s.closed) {
      applyPendingSettings(s, s.here);
      s.sweeping = std::this_thread::get_id();
      runReported(s, std::move(job), s.here);
      s.sweeping = {};
      if (!s.shutdown) return;
    }
  }
  if (job) answerAborted(std::move(job));
  destroyHere(s);
}

void QMEScanSession::terminateThread() {
  if (threads_ == Threads::Callers) return endHere();
  if (!thread_.joinable()) return;
  quarix_diagnostics("scan session", "terminating scanning thread");
  {
    platform::MutexLock lock(state_->mutex);
    if (state_->scanContext) ic_qavi_abort(state_->scanContext);
    state_->shutdown = true;
    state_->cond.notifyAll();
  }
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released by its own scan thread: the thread ends after this; the state it uses is its own.
    thread_.detach();
    return;
  }
  try {
    thread_.join();
  } catch (const std::system_error& error) {
    quarix_diagnostics("scan shutdown", "failed to join scan thread: %d: %s", error.code().value(),
                       error.code().message().c_str());
    thread_.detach();
  }
}

void QMEScanSession::enqueue(std::unique_ptr<QMEJob> job) {
  if (threads_ == Threads::Callers) return runHere(std::move(job));
  {
    platform::MutexLock lock(state_->mutex);
    if (!state_->closed) {
      state_->queue.push_back(std::move(job));
      state_->cond.notifyAll();
      return;
    }
  }
  answerAborted(std::move(job));
}

void QMEScanSession::ping(BoolReply reply) {
  if (reply) reply(true);
}

void QMEScanSession::configure(platform::Dictionary configuration) {
  platform::MutexLock lock(state_->mutex);
  state_->settings = std::move(configuration);
  state_->cond.notifyAll();
}

void QMEScanSession::scanHandle(int fileHandle, uint64_t length, const std::string& path, RecordReply reply) {
  // On the caller's thread the job is done before this returns: the
  // caller's descriptor serves it as it is.
  const auto handle =
      threads_ == Threads::Callers ? QMEFileHandleJob::Handle::Borrowed : QMEFileHandleJob::Handle::Duplicated;
  enqueue(std::make_unique<QMEFileHandleJob>(fileHandle, length, path, std::move(reply), state_->timers, handle));
}

void QMEScanSession::scanContent(platform::Data content, const std::string& url, RecordReply reply) {
  quarix_diagnostics("scan xpc", "scanning content, %lu bytes, for url '%s'",
                     static_cast<unsigned long>(content.size()), url.c_str());
  enqueue(std::make_unique<QMEDataJob>(std::move(content), url, std::move(reply), state_->timers));
}

void QMEScanSession::accumulatedScanResults(RecordReply reply) {
  if (reply) reply(platform::Dictionary{});
}

void QMEScanSession::abortCurrentScan() {
  // Under the lock, which a sweep never holds: the context cannot be
  // destroyed while its flag is set.
  platform::MutexLock lock(state_->mutex);
  if (state_->scanContext) ic_qavi_abort(state_->scanContext);
}
