/*
 * Turns the session's asynchronous scan into a blocking call. The file is opened first, then
 * queued with a reply that stores the record and wakes the caller, who waits on a condition
 * variable. The wait has no time limit of its own: it relies on every job answering, even when
 * aborted.
 */
#include "scanserver/session/QMEScanClient.h"

#include "scanserver/cleanclient/RescanFile.h"
#include "scanserver/session/QMEScanSession.h"

namespace {

// Where the session's reply leaves the record for the waiting caller.
struct Answer {
  platform::Mutex mutex;
  platform::CondVar cond;
  std::optional<platform::Dictionary> record QX_GUARDED_BY(mutex);
};

}  // namespace

QMEScanClient::QMEScanClient(platform::RunLoop& timers)
    : scanSession_(std::make_shared<QMEScanSession>(timers)) {}

QMEScanClient::~QMEScanClient() = default;

void QMEScanClient::configure(const platform::Dictionary& configuration) {
  scanSession_->configure(configuration);
}

void QMEScanClient::registerWithCleanClients(platform::RunLoop& timers) {
  cleanclient::registerScanClientFactory([&timers] { return std::make_unique<QMEScanClient>(timers); });
}

std::optional<platform::Dictionary> QMEScanClient::scan(const std::string& path) {
  platform::MutexLock one(scanMutex_);
  auto file = cleanclient::openForRescan(path);
  if (!file) return std::nullopt;
  // Shared with the reply, because the replying thread may still be releasing the mutex when the
  // caller has its record and returns.
  auto answer = std::make_shared<Answer>();
  scanSession_->scanHandle(file->descriptor.get(), file->length, path,
                           [answer](platform::Dictionary record) {
                             platform::MutexLock lock(answer->mutex);
                             answer->record = std::move(record);
                             answer->cond.notifyAll();
                           });
  platform::MutexLock lock(answer->mutex);
  while (!answer->record) answer->cond.wait(answer->mutex);
  return std::move(answer->record);
}
