#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/ipc/Server.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/value/Value.h"

namespace servicemanager {

// The service manager's key server on "com.quarix.common.servicemanager.auth"
// (distributed objects, peer authentication): `retrieveKey` answers the key,
// or nil when it has none. Served from a queue of its own; any thread.
class KeyServer {
 public:
  using Say = std::function<void(const std::string&)>;
  explicit KeyServer(Say say);
  ~KeyServer();

  // Starts serving (or changes the answer): the key, or nothing for nil.
  // False when the name is taken.
  bool serve(std::optional<platform::Data> key);
  // Stops serving: clients find no server.
  void withdraw();

 private:
  Say say_;
  platform::SerialQueue queue_{"com.quarix.servicemanager.keyserver"};
  platform::Mutex mutex_;
  std::optional<platform::Data> key_ QX_GUARDED_BY(mutex_);
  std::unique_ptr<platform::ipc::Server> server_;  // on the queue only
};

}  // namespace servicemanager
