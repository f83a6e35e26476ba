// The product's log server, as a stand-in: takes the update daemon's status
// lines on its socket and prints each record.
//
//   quarix_log_server [--never-accept]
//
// Prints "ready" once listening, then one line per record:
//   log <component code> <component> <text>
// the text with "\n", "\t" and "\\" escaped. With --never-accept it listens
// but takes no connection (a server that stalls its clients). "quit" ends it.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/runloop/RunLoop.h"
#include "testing/standin/CommandInput.h"
#include "testing/standin/StandInOutput.h"
#include "updated/protocol/FRSocketMessage.h"

namespace {

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

void readRecord(int fd) {
  frprotocol::ServerLogMessage record{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<char*>(&record);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  while (got < sizeof(record)) {
    const ssize_t n = ::recv(fd, bytes + got, sizeof(record) - got, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got != sizeof(record)) {
    testkit::say("short " + std::to_string(got));
    return;
  }
  const std::string_view component(record.component, strnlen(record.component, sizeof(record.component)));
  const std::string_view text(record.text, strnlen(record.text, sizeof(record.text)));
  testkit::say("log " + std::to_string(record.componentCode) + " " + std::string(component) + " " + escaped(text));
}

}  // namespace

int main(int argc, char** argv) {
  const bool neverAccept = argc > 1 && std::string(argv[1]) == "--never-accept";
  platform::RunLoop& loop = platform::RunLoop::main();
  const std::string path = frprotocol::frLogServerSocketPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ::unlink(path.c_str());
  platform::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener.get(), neverAccept ? 0 : 16) != 0) {
    testkit::say("failed " + std::string(std::strerror(errno)));
    return 1;
  }
  platform::Watch accepting;
  if (!neverAccept) {
    accepting = loop.watchReadable(listener.get(), [&] {
      platform::UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) readRecord(client.get());
    });
  }
  testkit::CommandInput input(
      loop, [&](const std::string& line) { if (line == "quit") loop.stop(); }, [&] { loop.stop(); });
  testkit::say("ready");
  loop.run();
  ::unlink(path.c_str());
  return 0;
}
