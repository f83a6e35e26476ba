#include "scanserver/session/QMEScanClient.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/UniqueFd.h"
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
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    quarix_diagnostics("scan", "Failed to open '%s' for scanning (%d):%s", path.c_str(), error,
                       std::strerror(error));
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    const int error = errno;
    quarix_diagnostics("scan", "Failed to get stats for '%s' (%d):%s", path.c_str(), error,
                       std::strerror(error));
    return std::nullopt;
  }
  auto answer = std::make_shared<Answer>();
  scanSession_->scanHandle(fd.get(), static_cast<uint64_t>(status.st_size), path,
                           [answer](platform::Dictionary record) {
                             platform::MutexLock lock(answer->mutex);
                             answer->record = std::move(record);
                             answer->cond.notifyAll();
                           });
  platform::MutexLock lock(answer->mutex);
  while (!answer->record) answer->cond.wait(answer->mutex);
  return std::move(answer->record);
}
