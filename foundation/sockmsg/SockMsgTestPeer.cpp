// The other process of the socket-message tests. Talks to the test in lines
// (standard output: events; standard input: commands).
//
//   serve PATH            listens at PATH and greets every connection with a
//                         "ScanIdle" message; "quit" ends it
//   stall PATH BYTES      listens at PATH, accepts one connection, reads BYTES
//                         bytes and stops reading ("stalled"); on "drain" reads
//                         to the end and prints
//                         "drained <frames> <last MessageType> clean|partial|bad"
//   authorize RIGHT       prints "form <hex>" or "refused"
//   check HEX RIGHT       prints "YES" or "NO"
// "--as-nobody" after the arguments drops to uid and gid 65534 first.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sockmsg/IPCConnection.h"
#include "foundation/sockmsg/QUMAuthorization.h"
#include "foundation/sockmsg/ScanServerProtocol.h"
#include "platform/codec/Hex.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"

namespace {

using foundation::IPCConnection;

void say(const std::string& line) { std::cout << line << std::endl; }

std::string typeOf(const platform::Value& message) {
  const platform::Value* type = message.find(foundation::kScanMessageTypeKey);
  return type && type->asString() ? *type->asString() : "-";
}

// The server answers nothing; it only greets.
class QuietDelegate : public foundation::IPCConnectionDelegate {
 public:
  void connection(IPCConnection&, const platform::Dictionary&) override {}
  void connectionTerminated(IPCConnection&) override {}
};

int serve(const std::string& path) {
  auto listener = IPCConnection::serverSocketForPath(path, 0);
  if (!listener) {
    say("refused");
    return 1;
  }
  auto& loop = platform::RunLoop::main();
  auto delegate = std::make_shared<QuietDelegate>();
  std::vector<std::shared_ptr<IPCConnection>> connections;
  platform::Watch accepting = loop.watchReadable(listener.get(), [&] {
    auto fd = platform::ipc::acceptStream(listener.get());
    if (!fd) return;
    auto connection = IPCConnection::createWithFileHandle(std::move(fd), delegate, loop);
    if (!connection) return;
    connection->sendMessage(platform::Dictionary{
        {std::string(foundation::kScanMessageTypeKey), platform::Value(foundation::kScanMessageIdle)}});
    connections.push_back(connection);
  });
  platform::Watch commands = loop.watchReadable(STDIN_FILENO, [&] {
    std::string line;
    if (!std::getline(std::cin, line) || line == "quit") loop.stop();
  });
  say("ready");
  loop.run();
  return 0;
}

int stall(const std::string& path, long bytes) {
  auto listener = IPCConnection::serverSocketForPath(path, 0);
  if (!listener) {
    say("refused");
    return 1;
  }
  say("ready");
  platform::UniqueFd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!peer) return 1;
  // Everything read, before and after the stall, goes through one reader.
  foundation::IPCFrameReader reader;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (long got = 0; got < bytes;) {
    const auto n = ::recv(peer.get(), buffer.data(), std::min<long>(bytes - got, buffer.size()), 0);
    if (n <= 0) return 1;
    reader.append(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    got += n;
  }
  say("stalled");
  std::string line;
  while (std::getline(std::cin, line) && line != "drain") {
  }
  int frames = 0;
  std::string last = "-";
  bool bad = false;
  while (true) {
    const auto n = ::recv(peer.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    reader.append(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    for (auto result = reader.next(); result.kind != foundation::IPCFrameReader::Result::Kind::NeedMore;
         result = reader.next()) {
      if (result.kind != foundation::IPCFrameReader::Result::Kind::Message) {
        bad = true;
        break;
      }
      ++frames;
      last = typeOf(result.message);
    }
    if (bad) break;
  }
  say("drained " + std::to_string(frames) + " " + last + " " +
      (bad                          ? "bad"
       : reader.bufferedBytes() > 0 ? "partial"
                                    : "clean"));
  return 0;
}

int authorize(const std::string& right) {
  auto authorization = foundation::QUMAuthorization::createAuthorizationRefWithRight(right, false);
  if (!authorization) {
    say("refused");
    return 0;
  }
  auto form = foundation::QUMAuthorization::createAuthorizationExternalForm(authorization.get());
  say(form ? "form " + platform::hexEncode(*form) : "no-form");
  return 0;
}

int check(const std::string& hex, const std::string& right) {
  const auto form = platform::hexDecode(hex);
  const bool held =
      form && foundation::QUMAuthorization::authorizationExternalFormDataContainsRight(*form, right);
  say(held ? "YES" : "NO");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args.back() == "--as-nobody") {
    args.pop_back();
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      say("cannot-drop");
      return 2;
    }
  }
  if (args.size() == 2 && args[0] == "serve") return serve(args[1]);
  if (args.size() == 3 && args[0] == "stall") return stall(args[1], std::stol(args[2]));
  if (args.size() == 2 && args[0] == "authorize") return authorize(args[1]);
  if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
  std::fprintf(stderr, "usage: sockmsg_test_peer serve|stall|authorize|check ...\n");
  return 2;
}
