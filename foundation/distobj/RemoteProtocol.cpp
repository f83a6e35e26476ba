#include "foundation/distobj/RemoteProtocol.h"

#include <memory>

#include "platform/core/Mutex.h"

namespace {
// Any thread registers and looks up.
struct Registry {
  platform::Mutex mutex;
  // Entries are never removed, so the pointers handed out stay valid.
  std::map<std::string, std::unique_ptr<RemoteProtocol>> protocols QX_GUARDED_BY(mutex);
};

Registry& registry() {
  static Registry instance;
  return instance;
}
}  // namespace

const RemoteProtocol& registerRemoteProtocol(RemoteProtocol protocol) {
  auto& r = registry();
  platform::MutexLock lock(r.mutex);
  auto& slot = r.protocols[protocol.name];
  if (slot)
    *slot = std::move(protocol);
  else
    slot = std::make_unique<RemoteProtocol>(std::move(protocol));
  return *slot;
}

const RemoteProtocol* findRemoteProtocol(const std::string& name) {
  auto& r = registry();
  platform::MutexLock lock(r.mutex);
  auto it = r.protocols.find(name);
  return it == r.protocols.end() ? nullptr : it->second.get();
}
