// Stand-in of the outside executable-information service
// "com.quarix.xpc.name.execinfohandler": publishes the service through the
// service manager and answers `getRunningProcesses:withReply:` from /proc:
// one {"pid", "uid", "name"} per running process whose short name (comm) is
// one of the names asked for; "uid" is the effective user.
//
//   quarix_execinfo
//
// Standard output: "started" once the service is published, then
// "call getRunningProcesses:withReply: <names as JSON>" and
// "answer <processes as JSON>" per call. Standard input: "quit"; the end of
// input ends it too.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/json/Json.h"
#include "platform/system/ProcessInfo.h"
#include "scanserver/scanprotocol/QMEExecutableInfoProtocol.h"
#include "testing/standin/StandInOutput.h"

using platform::Value;
using testkit::say;
using platform::xpc::Invocation;
using platform::xpc::Reply;

namespace {

platform::Array runningProcesses(const std::set<std::string>& names) {
  platform::Array found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string base = entry.path().filename().string();
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto record = platform::processRecord(static_cast<pid_t>(std::atoi(base.c_str())));
    if (!record || !names.count(record->name)) continue;
    platform::Dictionary process;
    process.set(kExecInfoPidKey, Value(static_cast<std::int64_t>(record->pid)));
    process.set(kExecInfoUidKey, Value(static_cast<std::int64_t>(record->effectiveUid)));
    process.set(kExecInfoNameKey, Value(record->name));
    found.emplace_back(std::move(process));
  }
  return found;
}

class ExecutableInfoService : public platform::xpc::ExportedObject {
 public:
  void invoke(Invocation invocation, Reply reply) override {
    say("call " + invocation.selector + " " + platform::json::toJsonText(invocation.message.at(0)));
    if (invocation.selector != kGetRunningProcessesSelector || !reply.expectsReply()) return;
    std::set<std::string> names;
    if (invocation.message.at(0).isArray())
      for (const Value& name : invocation.message.at(0).arrayValue())
        if (name.isString()) names.insert(*name.asString());
    platform::Array processes = runningProcesses(names);
    say("answer " + platform::json::toJsonText(Value(processes)));
    reply.send({Value(std::move(processes))});
  }
};

}  // namespace

int main() {
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  helper->setRetryDelay(1);
  helper->startServiceWithHandlerObject(kExecutableInfoServiceName, std::make_shared<ExecutableInfoService>(),
                                        executableInfoInterface());
  helper->taskQueue().sync([] {});
  say("started");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
  }
  helper->stopService(kExecutableInfoServiceName);
  helper->taskQueue().sync([] {});
  return 0;
}
