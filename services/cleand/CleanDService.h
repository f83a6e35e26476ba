#pragma once

#include "platform/xpc/Connection.h"

namespace cleand {

// "com.quarix.cleand" (`QMECleanDSessionProtocol`) as the real daemon
// answers it: every request performed. A move or delete that names an owner
// runs with that user's file-system identity (refused when the daemon cannot
// take it); one from a caller that is not root acts with the caller's.
//
// Requests arrive on the connections' queues; nothing is shared between them.
// The answers to one request of each kind, as the daemon gives them to the
// caller of the connection (the stand-in's "perform" shares them).
platform::Dictionary performClean(const platform::xpc::Message& message, const platform::xpc::Connection& caller);
platform::Dictionary performMove(const platform::xpc::Message& message, const platform::xpc::Connection& caller);
platform::Dictionary performDelete(const platform::xpc::Message& message, const platform::xpc::Connection& caller);

class CleanDService : public platform::xpc::ExportedObject {
 public:
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override;
};

}  // namespace cleand
