// Stand-in of the outside executable-information service
// "com.quarix.xpc.name.execinfohandler": publishes the service through the
// service manager and answers `getRunningProcesses:withReply:` from /proc as
// the real service does, and prints what it was asked and answered.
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
#include "services/execinfo/ExecInfoService.h"
#include "services/execinfo/RunningProcesses.h"
#include "testing/standin/StandInOutput.h"

using platform::Value;
using testkit::say;
using platform::xpc::Invocation;
using platform::xpc::Reply;

namespace {

class ExecutableInfoService : public platform::xpc::ExportedObject {
 public:
  void invoke(Invocation invocation, Reply reply) override {
    say("call " + invocation.selector + " " + platform::json::toJsonText(invocation.message.at(0)));
    if (invocation.selector != kGetRunningProcessesSelector || !reply.expectsReply()) return;
    platform::Array processes = execinfo::runningProcesses(execinfo::requestedNames(invocation.message));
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
