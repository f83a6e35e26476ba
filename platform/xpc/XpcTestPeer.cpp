// A real peer process for the XPC layer's tests. Modes:
//   listen          an anonymous listener; prints "endpoint <path>"
//   service <name>  the listener of a named service; prints "ready"
//   connect <path>  connects to an endpoint, calls "echo:withReply:" with
//                   "hello" and prints "reply <text>" or "error <text>"
// Listeners serve "echo:withReply:" (answers its arguments), "read:withReply:"
// (answers the text read from the descriptor argument), "open:withReply:"
// (answers a descriptor of a new file holding the argument text),
// "peer:withReply:" (answers the caller's pid, euid and egid as this side
// sees them) and "hang:withReply:" (never answers while the process lives).
// The process ends when its standard input ends or says "quit".
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/TestPeerObject.h"

using namespace platform;
using namespace platform::xpc;

namespace {

// Lines are said from several delivery threads.
Mutex outputMutex;
void say(const std::string& line) {
  MutexLock lock(outputMutex);
  std::cout << line << std::endl;
}

class TestObject : public xpctest::TestPeerObject {
 protected:
  void invokeOther(Invocation& invocation, Reply& reply) override {
    if (invocation.selector == "open:withReply:") {
      char path[] = "/tmp/xpc-peer-XXXXXX";
      UniqueFd fd(::mkstemp(path));
      ::unlink(path);
      const auto text = invocation.message.at(0).stringValue();
      if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
      ::lseek(fd.get(), 0, SEEK_SET);
      Message answer;
      answer.arguments.push_back(answer.addFileDescriptor(std::move(fd)));
      reply.send(std::move(answer));
    } else if (invocation.selector == "peer:withReply:") {
      const auto& c = *invocation.connection;
      reply.send({Value(static_cast<std::int64_t>(c.processIdentifier())),
                  Value(static_cast<std::int64_t>(c.effectiveUserIdentifier())),
                  Value(static_cast<std::int64_t>(c.effectiveGroupIdentifier()))});
    }
  }
};

class Delegate : public ListenerDelegate {
 public:
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(Interface::withProtocol(
        "TestPeerProtocol",
        {"echo:withReply:", "read:withReply:", "open:withReply:", "peer:withReply:", "hang:withReply:"}));
    connection->setExportedObject(std::make_shared<TestObject>());
    connection->resume();
    return true;
  }
};

void waitForQuit() {
  std::string line;
  while (std::getline(std::cin, line))
    if (line == "quit") break;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  auto delegate = std::make_shared<Delegate>();
  std::shared_ptr<Listener> listener;
  if (mode == "listen") {
    listener = Listener::anonymousListener();
    if (!listener) return 2;
    listener->setDelegate(delegate);
    listener->resume();
    say("endpoint " + listener->endpoint().path().string());
  } else if (mode == "service" && argc > 2) {
    listener = Listener::createWithMachServiceName(argv[2]);
    if (!listener) return 2;
    listener->setDelegate(delegate);
    listener->resume();
    say("ready");
  } else if (mode == "connect" && argc > 2) {
    auto connection = Connection::createWithEndpoint(Endpoint(argv[2]));
    connection->resume();
    connection
        ->remoteObjectProxyWithErrorHandler([](const Error& error) { say("error " + error.description); })
        .send("echo:withReply:", {Value("hello")},
              [](Message reply) { say("reply " + reply.at(0).stringValue()); });
    waitForQuit();
    connection->invalidate();
    return 0;
  } else {
    return 2;
  }
  waitForQuit();
  listener->invalidate();
  // Connections still open end with the process.
  std::_Exit(0);
}
