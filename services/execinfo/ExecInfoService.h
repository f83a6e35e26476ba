#pragma once

#include <set>
#include <string>

#include "platform/xpc/Connection.h"

namespace execinfo {

// "com.quarix.xpc.name.execinfohandler": `getRunningProcesses:withReply:`
// answered from /proc. Requests arrive on the connections' queues.
class ExecInfoService : public platform::xpc::ExportedObject {
 public:
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override;
};

// The names a request asks for (its first argument's texts).
std::set<std::string> requestedNames(const platform::xpc::Message& message);

}  // namespace execinfo
