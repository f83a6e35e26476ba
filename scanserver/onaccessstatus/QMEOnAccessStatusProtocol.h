#pragma once

// The on-access status service "com.quarix.onaccessstatus": whether on-access
// protection is working, asked once or pushed to registered handlers, and
// the distributed notification of the same name posted on every change
// (userInfo {"enabled": BOOL}).
//
// A handler block crosses the connection as a number the client chose (null
// for a nil handler); the service calls it with the one-way message
// "onAccessStatusHandler:status:" (the number, the BOOL) on the same
// connection, which the client serves with `QMEOnAccessStatusClient`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "platform/core/Mutex.h"
#include "platform/xpc/Connection.h"

inline constexpr const char* kOnAccessStatusServiceName = "com.quarix.onaccessstatus";
inline constexpr const char* kOnAccessStatusNotification = "com.quarix.onaccessstatus";
inline constexpr const char* kOnAccessStatusEnabledKey = "enabled";

inline constexpr const char* kReceiveOnAccessStatusSelector = "receiveOnAccessStatus:";
inline constexpr const char* kRegisterOnAccessStatusHandlerSelector = "registerOnAccessStatusHandler:";
inline constexpr const char* kOnAccessStatusHandlerSelector = "onAccessStatusHandler:status:";

// `QMEOnAccessStatusProtocol`, served by the scan daemon.
platform::xpc::Interface onAccessStatusInterface();
// What the service calls on its clients: their handlers.
platform::xpc::Interface onAccessStatusHandlerInterface();

// The client's side of one connection to the service: sends the protocol's
// two messages and serves the handlers they register. `attach` makes it the
// connection's exported object. Any thread; handlers and replies run on the
// connection's queue.
class QMEOnAccessStatusClient : public platform::xpc::ExportedObject {
 public:
  static std::shared_ptr<QMEOnAccessStatusClient> attach(const platform::xpc::RemoteObjectProxy& proxy);
  explicit QMEOnAccessStatusClient(platform::xpc::RemoteObjectProxy proxy) : proxy_(std::move(proxy)) {}

  void receiveOnAccessStatus(std::function<void(bool)> reply);
  // An empty handler is sent as nil.
  void registerOnAccessStatusHandler(std::function<void(bool)> handler) QX_EXCLUDES(mutex_);

  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override QX_EXCLUDES(mutex_);

 private:
  platform::xpc::RemoteObjectProxy proxy_;
  platform::Mutex mutex_;
  std::map<std::int64_t, std::function<void(bool)>> handlers_ QX_GUARDED_BY(mutex_);
  std::int64_t nextHandler_ QX_GUARDED_BY(mutex_) = 1;
};
