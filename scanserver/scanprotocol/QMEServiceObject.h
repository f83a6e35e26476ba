#pragma once

// What a service hands its clients (a scan session, the proxy of a remote
// service) is known to them by identity through this root class, and they
// learn that it came up or went down through the delegate.

#include <memory>

class QMEServiceObject {
 public:
  virtual ~QMEServiceObject() = default;
};

// Told when a service comes up or goes down, with the service object (a scan
// session, or the proxy that stands for the remote service).
class QMEXPCServiceProxyDelegate {
 public:
  virtual ~QMEXPCServiceProxyDelegate() = default;
  virtual void serviceUp(const std::shared_ptr<QMEServiceObject>& service) = 0;
  virtual void serviceDown(const std::shared_ptr<QMEServiceObject>& service) = 0;
};
