/*
 * Holds the current connection to a named service in session_, which the client helper's status
 * reports write and forwarded calls read, both under mutex_. create() builds the proxy and then
 * connects; from then on statusChanged() stores or clears the connection before it tells the
 * delegate. forwardInvocation() sends on a copy of the stored connection, or with none stored
 * drops the call and reminds the delegate.
 */
#include "scanserver/scanprotocol/QMEXPCServiceProxy.h"

#include "foundation/diaglog/Diagnostics.h"

namespace {

// respondsToSelector() alone consults these; forwardInvocation() refuses them unless the protocol
// lists them too.
constexpr const char* kOwnSelectors[] = {"initWithDelegate:forService:usingProtocol:", "respondsToSelector:",
                                         "methodSignatureForSelector:", "forwardInvocation:"};

}  // namespace

std::shared_ptr<QMEXPCServiceProxy> QMEXPCServiceProxy::create(
    std::weak_ptr<QMEXPCServiceProxyDelegate> delegate, std::string serviceName,
    platform::xpc::Interface protocol, std::shared_ptr<platform::Clock> clock) {
  auto proxy = std::make_shared<QMEXPCServiceProxy>(Token{}, std::move(delegate), std::move(serviceName),
                                                    std::move(protocol), std::move(clock));
  // Waits until make_shared has returned: inside the constructor weak_from_this() is still empty,
  // and the helper's handler would then ignore every report.
  proxy->connect();
  return proxy;
}

QMEXPCServiceProxy::QMEXPCServiceProxy(Token, std::weak_ptr<QMEXPCServiceProxyDelegate> delegate,
                                       std::string serviceName, platform::xpc::Interface protocol,
                                       std::shared_ptr<platform::Clock> clock)
    : delegate_(std::move(delegate)),
      serviceName_(std::move(serviceName)),
      protocol_(std::move(protocol)),
      clientHelper_(foundation::QMEXPCClientHelper::create(std::move(clock))) {}

QMEXPCServiceProxy::~QMEXPCServiceProxy() { clientHelper_->disconnectService(serviceName_); }

void QMEXPCServiceProxy::connect() {
  // The helper's handler may outlive the proxy by a report; it then does nothing.
  std::weak_ptr<QMEXPCServiceProxy> weak = weak_from_this();
  clientHelper_->connectService(serviceName_, protocol_,
                                [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                                  if (auto self = weak.lock()) self->statusChanged(proxy);
                                });
}

void QMEXPCServiceProxy::statusChanged(const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
  {
    // Released before the delegate is called, so that serviceUp() may forward a call at once: it
    // can take mutex_ and finds the new connection already stored.
    platform::MutexLock lock(mutex_);
    session_ = proxy;
  }
  auto delegate = delegate_.lock();
  if (!proxy) {
    quarix_diagnostics("xpc", "Connection to '%s' is no longer valid", serviceName_.c_str());
    if (delegate) delegate->serviceDown(shared_from_this());
  } else if (delegate) {
    delegate->serviceUp(shared_from_this());
  }
}

bool QMEXPCServiceProxy::respondsToSelector(const std::string& selector) const {
  for (const char* own : kOwnSelectors)
    if (selector == own) return true;
  return protocol_.contains(selector);
}

bool QMEXPCServiceProxy::forwardInvocation(const std::string& selector, platform::xpc::Message message,
                                           platform::xpc::ReplyHandler reply) {
  // Checked before the connection, so a foreign selector gets false and no reminder even while the
  // service is down.
  if (!protocol_.contains(selector)) return false;
  std::optional<platform::xpc::RemoteObjectProxy> session;
  {
    // Copied out so that neither sending nor the reminder runs under the lock.
    platform::MutexLock lock(mutex_);
    session = session_;
  }
  if (!session) {
    quarix_diagnostics("xpc", "reminding client that service '%s' is still down", serviceName_.c_str());
    if (auto delegate = delegate_.lock()) delegate->serviceDown(shared_from_this());
    return true;
  }
  if (reply)
    session->send(selector, std::move(message), std::move(reply));
  else
    session->sendOneWay(selector, std::move(message));
  return true;
}
