#pragma once

// Stands for a remote XPC service that may come and go: calls of the
// service's protocol go to the live connection, and while the service is
// down they are dropped (their reply never comes) and the delegate is
// reminded that the service is unavailable. The protocol's Interface is the
// list of what may be forwarded; anything else is refused.
//
// Any thread. The delegate is called on the client helper's status queue
// (service up or down) and on the forwarding thread (reminders).

#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/xpc/Connection.h"
#include "scanserver/scanprotocol/QMEServiceObject.h"

class QMEXPCServiceProxy : public QMEServiceObject, public std::enable_shared_from_this<QMEXPCServiceProxy> {
 public:
  // `initWithDelegate:forService:usingProtocol:`; the delegate is not owned.
  static std::shared_ptr<QMEXPCServiceProxy> create(
      std::weak_ptr<QMEXPCServiceProxyDelegate> delegate, std::string serviceName,
      platform::xpc::Interface protocol, std::shared_ptr<platform::Clock> clock = platform::systemClock());
  struct Token {
   private:
    friend class QMEXPCServiceProxy;
    Token() = default;
  };
  QMEXPCServiceProxy(Token, std::weak_ptr<QMEXPCServiceProxyDelegate> delegate, std::string serviceName,
                     platform::xpc::Interface protocol, std::shared_ptr<platform::Clock> clock);
  ~QMEXPCServiceProxy() override;

  // True for the proxy's own methods and every method of the protocol.
  bool respondsToSelector(const std::string& selector) const;
  // Forwards a call of the protocol (an empty reply handler sends it one-way).
  // False, and nothing sent, for a selector outside the protocol; a call
  // while the service is down is dropped (true: it was a call of the protocol).
  bool forwardInvocation(const std::string& selector, platform::xpc::Message message,
                         platform::xpc::ReplyHandler reply = {});

  const std::string& serviceName() const { return serviceName_; }
  const foundation::QMEXPCClientHelper& clientHelper() const { return *clientHelper_; }

 private:
  void connect();
  void statusChanged(const std::optional<platform::xpc::RemoteObjectProxy>& proxy);

  std::weak_ptr<QMEXPCServiceProxyDelegate> delegate_;
  const std::string serviceName_;
  const platform::xpc::Interface protocol_;
  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
  platform::Mutex mutex_;
  std::optional<platform::xpc::RemoteObjectProxy> session_ QX_GUARDED_BY(mutex_);
};
