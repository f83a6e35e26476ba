#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "bench/support/RatioReport.h"

namespace benchsupport {
namespace {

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
  echo.join();
  ::close(pair[1]);
}

}  // namespace benchsupport
