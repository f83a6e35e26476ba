#pragma once

#include <functional>

#include "platform/xpc/Connection.h"
#include "platform/xpc/Interface.h"

namespace foundation {

// The control channel's protocol: a client asks whether the service answers.
inline constexpr const char* kStatusWithReplySelector = "statusWithReply:";

inline platform::xpc::Interface serviceStatusInterface() {
  return platform::xpc::Interface::withProtocol("QMEServiceStatusProtocol", {kStatusWithReplySelector});
}

class QMEServiceStatusProtocol {
 public:
  virtual ~QMEServiceStatusProtocol() = default;
  virtual void statusWithReply(std::function<void(bool)> reply) = 0;
};

// Serves a status object on a connection (holding it weakly: a status object
// that is gone answers nothing, and the caller's call fails).
class ServiceStatusExport : public platform::xpc::ExportedObject {
 public:
  explicit ServiceStatusExport(std::weak_ptr<QMEServiceStatusProtocol> target) : target_(std::move(target)) {}
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override {
    auto target = target_.lock();
    if (!target || invocation.selector != kStatusWithReplySelector) return;
    target->statusWithReply([reply](bool status) { reply.send({platform::Value(status)}); });
  }

 private:
  std::weak_ptr<QMEServiceStatusProtocol> target_;
};

}  // namespace foundation
