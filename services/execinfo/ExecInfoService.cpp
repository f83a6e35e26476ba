/*
 * Answers the running-processes request by turning its first argument into a set of names and
 * replying with the matching processes; other selectors and requests without a reply are ignored.
 */
#include "services/execinfo/ExecInfoService.h"

#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"
#include "services/execinfo/RunningProcesses.h"

namespace execinfo {

// Entries that are not strings are skipped. An empty result makes `runningProcesses` list every
// process.
std::set<std::string> requestedNames(const platform::xpc::Message& message) {
  std::set<std::string> names;
  for (const platform::Value& name : message.at(0).arrayValue())
    if (name.isString()) names.insert(*name.asString());
  return names;
}

void ExecInfoService::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  if (invocation.selector != kGetRunningProcessesSelector || !reply.expectsReply()) return;
  reply.send({platform::Value(runningProcesses(requestedNames(invocation.message)))});
}

}  // namespace execinfo
