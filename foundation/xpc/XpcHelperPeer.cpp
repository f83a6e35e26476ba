// A service process for the XPC helpers' tests: publishes the named services
// with the process's service helper and serves on each "echo:withReply:"
// (answers its arguments), "pid:withReply:" (answers this process's pid),
// "read:withReply:" (answers the text read from the descriptor argument) and
// "hang:withReply:" (never answers while the process lives).
//
//   xpc_helper_peer <name>...
//
// Prints "started" once the services are started. Standard input: "stop
// <name>" stops one service (prints "stopped <name>"); "quit" or the end of
// input ends the process.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/TestPeerObject.h"

using namespace platform;
using namespace platform::xpc;

namespace {

class TestService : public xpctest::TestPeerObject {
 protected:
  void invokeOther(Invocation& invocation, Reply& reply) override {
    if (invocation.selector == "pid:withReply:") reply.send({Value(static_cast<std::int64_t>(::getpid()))});
  }
};

}  // namespace

int main(int argc, char** argv) {
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  helper->setRetryDelay(1);
  // Like a daemon announcing itself: the centre is first used after the helper exists.
  DistributedNotificationCenter::shared().post("com.quarix.test.xpchelperpeer.started");
  auto service = std::make_shared<TestService>();
  const auto protocol = Interface::withProtocol(
      "TestServiceProtocol", {"echo:withReply:", "pid:withReply:", "read:withReply:", "hang:withReply:"});
  auto start = [&](const std::string& name) {
    helper->startService(name, [service, protocol](const std::shared_ptr<Connection>& connection) {
      connection->setExportedInterface(protocol);
      connection->setExportedObject(service);
      connection->resume();
      return true;
    });
  };
  for (int i = 1; i < argc; ++i) start(argv[i]);
  helper->taskQueue().sync([] {});
  std::cout << "started" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line == "busy quit") {
      for (int i = 0; i < 8; ++i) start("com.quarix.test.busy." + std::to_string(i));
      break;
    }
    if (line.rfind("stop ", 0) == 0) {
      helper->stopService(line.substr(5));
      helper->taskQueue().sync([] {});
      std::cout << "stopped " << line.substr(5) << std::endl;
    }
  }
  // An ordinary exit: the helper lives on until the very end.
  return 0;
}
