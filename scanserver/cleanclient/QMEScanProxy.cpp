#include "scanserver/cleanclient/QMEScanProxy.h"

#include <optional>

namespace {

// Where the session's reply to one call leaves its record: a reply can only
// ever answer the call it was made for.
struct Outcome {
  platform::Mutex mutex;
  platform::CondVar cond;
  std::optional<platform::Dictionary> record QX_GUARDED_BY(mutex);
};

}  // namespace

platform::Dictionary QMEScanProxy::scanHandle(int fileHandle, std::uint64_t length, const std::string& path) {
  platform::MutexLock serial(serial_);
  auto outcome = std::make_shared<Outcome>();
  session_->scanHandle(fileHandle, length, path, [outcome](platform::Dictionary record) {
    platform::MutexLock lock(outcome->mutex);
    outcome->record = std::move(record);
    outcome->cond.notifyAll();
  });
  platform::MutexLock lock(outcome->mutex);
  while (!outcome->record) outcome->cond.wait(outcome->mutex);
  return std::move(*outcome->record);
}
