#include "scanserver/cleanclient/QMEScanClient.h"

#include "platform/core/Mutex.h"

namespace cleanclient {

namespace {

// The program's registration: set at start-up, read whenever a clean client
// makes its scan client.
struct Registration {
  platform::Mutex mutex;
  QMEScanClientFactory factory QX_GUARDED_BY(mutex);
};

Registration& registration() {
  static Registration shared;
  return shared;
}

}  // namespace

void registerScanClientFactory(QMEScanClientFactory factory) {
  Registration& r = registration();
  platform::MutexLock lock(r.mutex);
  r.factory = std::move(factory);
}

QMEScanClientFactory registeredScanClientFactory() {
  Registration& r = registration();
  platform::MutexLock lock(r.mutex);
  return r.factory;
}

}  // namespace cleanclient
