/*
 * Times round trips over UNIX stream sockets, against an echo thread in one case and a spawned
 * peer program in the other. Each iteration writes a whole message, then blocks until the whole
 * answer has arrived, so one message at most is under way. A short write or a closed connection
 * ends the loop. The caller's end is closed before the join or the wait, because that is what
 * tells the other side to stop.
 */
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/un.h>

#include <cstring>
#include <thread>
#include <vector>

#include "bench/support/RatioReport.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/SandboxRoot.h"

namespace benchsupport {
namespace {

// A stream may hand over a message in pieces, so this reads on until `size` bytes are in. End of
// stream or an error gives false.
bool readFully(int fd, char* buffer, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const auto n = ::read(fd, buffer + got, size - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void bareSocketPingPong(benchmark::State& state, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = pair[1], size] {
    std::vector<char> buffer(size);
    while (readFully(fd, buffer.data(), size)) {
      if (::write(fd, buffer.data(), size) != static_cast<ssize_t>(size)) return;
    }
  });
  std::vector<char> message(size, 'x');
  for (auto _ : state) {
    if (::write(pair[0], message.data(), size) != static_cast<ssize_t>(size)) break;
    if (!readFully(pair[0], message.data(), size)) break;
  }
  ::shutdown(pair[0], SHUT_RDWR);
  ::close(pair[0]);
  // The shutdown above ends the thread's read; its descriptor is closed only after the join, when
  // nothing uses it.
  echo.join();
  ::close(pair[1]);
}

void processPingPong(benchmark::State& state, std::size_t request, std::size_t reply,
                     const std::function<void()>& afterReply) {
  testkit::TempDir dir;
  const auto path = dir.path() / "pingpong";
  platform::SpawnOptions options;
  options.path = QUARIX_PINGPONG_PEER;
  options.arguments = {path.string(), std::to_string(request), std::to_string(reply)};
  options.pipeStdin = true;
  options.pipeStdout = true;
  auto peer = platform::ChildProcess::spawn(options);
  // The peer prints "ready" once it listens, so the connect below cannot come too early.
  if (!peer || peer->readStdoutLine(std::chrono::seconds(30)) != std::optional<std::string>("ready")) {
    state.SkipWithError("the ping-pong peer did not start");
    return;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("cannot reach the ping-pong peer");
    ::close(fd);
    return;
  }
  std::vector<char> out(request, 'x'), in(reply);
  for (auto _ : state) {
    if (::write(fd, out.data(), request) != static_cast<ssize_t>(request)) break;
    if (!readFully(fd, in.data(), reply)) break;
    // Inside the loop, so its time counts in the iteration.
    if (afterReply) afterReply();
  }
  ::close(fd);
  peer->wait(std::chrono::seconds(10));
}

}  // namespace benchsupport
