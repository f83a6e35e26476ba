#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/xpc/Connection.h"

class QMEstatusSession;

// Whether on-access protection is working: on while at least one
// interception channel runs. Published as the XPC service and the
// distributed notification "com.quarix.onaccessstatus".
//
// Thread-safe. Channels report from their own threads; each change of the
// overall status is announced once, in the order of the changes, from a
// queue of its own (so a channel never waits for a client).
class QMEOnAccessStatus : public std::enable_shared_from_this<QMEOnAccessStatus> {
 public:
  // The process's instance, publishing through the process's service helper.
  static std::shared_ptr<QMEOnAccessStatus> sharedStatus();
  // An instance of its own (tests), publishing through `helper`.
  static std::shared_ptr<QMEOnAccessStatus> create(std::shared_ptr<foundation::QMEXPCServiceHelper> helper);

  struct Token {
   private:
    friend class QMEOnAccessStatus;
    Token() = default;
  };
  QMEOnAccessStatus(Token, std::shared_ptr<foundation::QMEXPCServiceHelper> helper);

  void start();
  void stop();

  // A channel, named by its descriptor, runs / has stopped.
  void interceptEnabled(int channel) QX_EXCLUDES(mapMutex_);
  void interceptDisabled(int channel) QX_EXCLUDES(mapMutex_);
  bool onAccessStatus() QX_EXCLUDES(mapMutex_);

  // Announces a change: the notification, then every session's handlers.
  void postStatusChange(bool enabled) QX_EXCLUDES(sessionsMutex_);
  void removeSession(const QMEstatusSession* session) QX_EXCLUDES(sessionsMutex_);

  // The queue announcements and handler calls run on.
  platform::SerialQueue& announcementQueue() { return queue_; }
  std::size_t sessionCount() QX_EXCLUDES(sessionsMutex_);

 private:
  bool statusLocked() QX_REQUIRES(mapMutex_);
  void announce(bool enabled);
  bool acceptConnection(const std::shared_ptr<platform::xpc::Connection>& connection)
      QX_EXCLUDES(sessionsMutex_);

  std::shared_ptr<foundation::QMEXPCServiceHelper> helper_;
  platform::Mutex mapMutex_;
  std::map<int, bool> statusMap_ QX_GUARDED_BY(mapMutex_);
  platform::Mutex sessionsMutex_;
  std::vector<std::pair<const QMEstatusSession*, std::weak_ptr<QMEstatusSession>>> sessions_
      QX_GUARDED_BY(sessionsMutex_);
  platform::SerialQueue queue_{"com.quarix.onaccessstatus"};
};

// One client's connection to the status service: its handlers. Kept alive
// by the connection, whose exported object it is; tells its delegate when
// it goes.
class QMEstatusSession : public platform::xpc::ExportedObject,
                         public std::enable_shared_from_this<QMEstatusSession> {
 public:
  QMEstatusSession(std::weak_ptr<QMEOnAccessStatus> delegate,
                   std::weak_ptr<platform::xpc::Connection> connection);
  ~QMEstatusSession() override;

  // Calls every handler with `enabled`.
  void notify(bool enabled) QX_EXCLUDES(mutex_);

  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override QX_EXCLUDES(mutex_);

 private:
  void call(std::int64_t handler, bool enabled);

  std::weak_ptr<QMEOnAccessStatus> delegate_;
  std::weak_ptr<platform::xpc::Connection> connection_;
  platform::Mutex mutex_;
  std::vector<std::int64_t> handlers_ QX_GUARDED_BY(mutex_);
};
