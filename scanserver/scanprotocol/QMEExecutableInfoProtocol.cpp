/*
 * Asks the executable-information service for the running processes of given names and hands its
 * answer to the caller as an array.
 */
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"

using platform::Value;

platform::xpc::Interface executableInfoInterface() {
  return platform::xpc::Interface::withProtocol("QMEExecutableInfoProtocol", {kGetRunningProcessesSelector});
}

void getRunningProcesses(const platform::xpc::RemoteObjectProxy& proxy, const std::vector<std::string>& names,
                         std::function<void(platform::Array)> reply) {
  platform::Array list;
  for (const auto& name : names) list.emplace_back(name);
  proxy.send(kGetRunningProcessesSelector, {Value(std::move(list))},
             [reply = std::move(reply)](platform::xpc::Message answer) {
               // The caller may pass an empty function when it does not want the answer.
               if (!reply) return;
               const Value& processes = answer.at(0);
               // An answer that is not an array becomes an empty one, so the caller need not check
               // its type.
               reply(processes.isArray() ? processes.arrayValue() : platform::Array{});
             });
}
