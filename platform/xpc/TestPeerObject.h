#pragma once

// For the XPC test peers: the calls every peer serves. "echo:withReply:"
// answers its arguments, "read:withReply:" the text read from its descriptor
// argument ("<no descriptor>" without one), "hang:withReply:" never answers
// while the object lives. Other selectors go to `invokeOther`.

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/xpc/Connection.h"

namespace xpctest {

// Invoked on the connection's queue; the replies it keeps are guarded.
class TestPeerObject : public platform::xpc::ExportedObject {
 public:
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) final {
    if (invocation.selector == "echo:withReply:") {
      reply.send(platform::xpc::Message(invocation.message.arguments));
    } else if (invocation.selector == "read:withReply:") {
      auto fd = invocation.message.takeFileDescriptor(invocation.message.at(0));
      std::string text;
      char buffer[4096];
      ssize_t n;
      while (fd && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
      reply.send({platform::Value(fd ? text : std::string("<no descriptor>"))});
    } else if (invocation.selector == "hang:withReply:") {
      platform::MutexLock lock(mutex_);
      hanging_.push_back(reply);
    } else {
      invokeOther(invocation, reply);
    }
  }

 protected:
  virtual void invokeOther(platform::xpc::Invocation& invocation, platform::xpc::Reply& reply) = 0;

 private:
  platform::Mutex mutex_;
  std::vector<platform::xpc::Reply> hanging_ QX_GUARDED_BY(mutex_);
};

}  // namespace xpctest
