#include "scanserver/threatreport/QMEScanReport.h"

#include <cstring>
#include <exception>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/xpc/QueueRelease.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace {

constexpr const char* kTag = "oas qm";

// The request record's path: its bytes up to the first zero, within the field.
std::string requestPath(const platform::kext::scaninfo_s& scan) {
  return std::string(scan.path, ::strnlen(scan.path, platform::kext::kPathCapacity));
}

}  // namespace

// One call to the service: answered or failed, once.
struct QMEScanReport::Call {
  platform::Mutex mutex;
  platform::CondVar cond;
  bool done QX_GUARDED_BY(mutex) = false;
  bool failed QX_GUARDED_BY(mutex) = false;

  void finish(bool failure) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    if (done) return;
    done = true;
    failed = failure;
    cond.notifyAll();
  }
  // Waits without a limit: one call is outstanding until it ends.
  bool wait() QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (!done) cond.wait(mutex);
    return !failed;
  }
};

std::shared_ptr<QMEScanReport> QMEScanReport::defaultScanReporter() {
  static const std::shared_ptr<QMEScanReport> shared = create(foundation::QMEXPCClientHelper::create());
  return shared;
}

std::shared_ptr<QMEScanReport> QMEScanReport::create(std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                                                     std::shared_ptr<platform::Clock> clock) {
  auto reporter = std::make_shared<QMEScanReport>(Token(), std::move(helper), std::move(clock));
  reporter->start();
  return reporter;
}

QMEScanReport::QMEScanReport(Token, std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                             std::shared_ptr<platform::Clock> clock)
    : clientHelper_(std::move(helper)),
      clock_(std::move(clock)),
      queue_(std::make_unique<platform::SerialQueue>("com.quarix.threatreport", clock_)) {}

QMEScanReport::~QMEScanReport() {
  clientHelper_->disconnectService(kQuarantineServiceName);
  foundation::releaseQueue(queue_);
}

void QMEScanReport::start() {
  std::weak_ptr<QMEScanReport> weak = weak_from_this();
  clientHelper_->connectService(kQuarantineServiceName, qmSessionInterface(),
                                [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                                  if (auto self = weak.lock()) self->setAvailable(proxy.has_value());
                                });
}

void QMEScanReport::setAvailable(bool available) {
  {
    MutexLock lock(mutex_);
    qmAvailable_ = available;
  }
  // Whatever was queued while the service was away goes now.
  if (available) reportThreatWithQueuedResults();
}

void QMEScanReport::log(std::string text) { queue(Entry{Entry::Kind::Log, std::move(text), {}}); }

void QMEScanReport::popup(Dictionary record) { queue(Entry{Entry::Kind::Popup, {}, std::move(record)}); }

void QMEScanReport::reportThreatWithResults(Dictionary report, const platform::kext::scaninfo_s& scan) {
  std::string path = requestPath(scan);
  quarix_diagnostics(kTag, "reportThreatWithResults: path=%s", path.c_str());
  queue(Entry{Entry::Kind::Threat, std::move(path), std::move(report)});
}

void QMEScanReport::queue(Entry entry) {
  {
    MutexLock lock(mutex_);
    threatReports_.push_back(std::move(entry));
  }
  reportThreatWithQueuedResults();
}

void QMEScanReport::reportThreatWithQueuedResults() {
  std::weak_ptr<QMEScanReport> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->sendingLoop();
  });
}

void QMEScanReport::completeCurrent() {
  MutexLock lock(mutex_);
  if (!threatReports_.empty()) threatReports_.pop_front();
}

std::size_t QMEScanReport::queuedCount() const {
  MutexLock lock(mutex_);
  return threatReports_.size();
}

bool QMEScanReport::qmAvailable() const {
  MutexLock lock(mutex_);
  return qmAvailable_;
}

bool QMEScanReport::retryPending() const {
  MutexLock lock(mutex_);
  return retryAt_.has_value();
}

void QMEScanReport::sendingLoop() {
  try {
    for (;;) {
      Entry entry;
      {
        MutexLock lock(mutex_);
        if (!qmAvailable_ || threatReports_.empty()) return;
        // A pause after a failed call is under way; its own run follows.
        if (retryAt_ && clock_->now() < *retryAt_) return;
        retryAt_.reset();
        entry = threatReports_.front();
      }
      if (!send(entry)) {
        {
          MutexLock lock(mutex_);
          retryAt_ = clock_->now() + kRetryDelay;
        }
        std::weak_ptr<QMEScanReport> weak = weak_from_this();
        queue_->asyncAfter(kRetryDelay, [weak] {
          if (auto self = weak.lock()) self->sendingLoop();
        });
        return;
      }
    }
  } catch (const std::exception& error) {
    quarix_diagnostics(kTag, "sending to QuarixServer failed: %s", error.what());
  }
}

bool QMEScanReport::send(const Entry& entry) {
  auto call = std::make_shared<Call>();
  auto remote =
      clientHelper_->remoteObjectProxyForService(kQuarantineServiceName, [call](const std::string& error) {
        quarix_diagnostics(kTag, "Failed to communicate with QuarixServer: %s", error.c_str());
        call->finish(true);
      });
  if (remote) {
    std::weak_ptr<QMEScanReport> weak = weak_from_this();
    auto answered = [weak, call](bool) {
      if (auto self = weak.lock()) self->completeCurrent();
      call->finish(false);
    };
    switch (entry.kind) {
      case Entry::Kind::Log:
        logOnAccess(*remote, entry.text, true, answered);
        break;
      case Entry::Kind::Popup:
        ::popup(*remote, entry.record, answered);
        break;
      case Entry::Kind::Threat:
        storeThreat(*remote, entry.record, entry.text, "", Value(),
                    [answered, path = entry.text](bool delivered) {
                      quarix_diagnostics(kTag, "Successfully reported threat %s", path.c_str());
                      answered(delivered);
                    });
        break;
    }
  }
  return call->wait();
}
